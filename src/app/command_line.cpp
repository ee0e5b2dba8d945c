/*
 * Decides from the arguments whether the process goes on to run the service or does one short task
 * and ends. HandleCommandLine picks the task from the first argument and returns its exit status,
 * or nullopt for a normal start. The certificate options are parsed into CertificateOptions and
 * passed to RunCertificateCommand; help and the Windows service step both look up the installation
 * folder through InstallationFolder. Argument lists that do not fit go through UsageError, which
 * prints the problem and the short usage.
 */
#include "app/command_line.hpp"

#include "app/service_host.hpp"

#include "app/certificate_command.hpp"
#include "common/panic.hpp"
#include "config/constants.hpp"
#include "logging/service_logger.hpp"

namespace ornika {
namespace {

constexpr const char* kProgramName = "ornika-connector";

// Picks the fallback for display only and leaves the process-wide version text as it is, unlike
// PrintServerInformation.
std::string VersionText() { return version.empty() ? kUnreleasedVersion : version; }

// The installation folder as the main routine will find it; a build whose flavour is not in the
// table has none (the service refuses to start).
std::optional<std::string> InstallationFolder(const std::string& relocatedInstallDir) {
  std::string flavor = flavorName;
  // The panic is turned into nullopt so that each caller can word its own message; help can then
  // still print its general part.
  try {
    AssertValidBuildFlavor(flavor);
  } catch (const Panic&) {
    return std::nullopt;
  }
  return GetAppInstallationPath(flavor, targetOS, relocatedInstallDir);
}

void PrintUsage(std::ostream& to) {
  to << "Usage: " << kProgramName << " [--version | --help]\n"
     << "       " << kProgramName << " --make-certificate [--renew-server | --renew-server-when-due] [--ca-key PATH]\n";
}

void PrintHelp(std::ostream& to, const std::string& relocatedInstallDir) {
  PrintUsage(to);
  to << "\n"
        "Without arguments, runs the Ornika Connector: the HTTPS REST service that offers the TSEs\n"
        "mounted on this machine to point-of-sale clients. SIGTERM or SIGINT stops it in order:\n"
        "requests in progress finish (10 s at most), every TSE is released, exit status 0.\n"
        "\n"
        "Options:\n"
        "  --version           print the version and exit\n"
        "  --help              print this help and exit\n"
        "  --make-certificate  make what is missing of the local certificate authority (ca.crt,\n"
        "                      ca.key) and of the server certificate it signs (server.crt,\n"
        "                      server.key) for this host's names and addresses; existing files\n"
        "                      are kept. Tills trust ca.crt once.\n"
        "  --renew-server      with --make-certificate: issue the server certificate and key\n"
        "                      anew (new names or addresses) with the same authority\n"
        "  --renew-server-when-due\n"
        "                      with --make-certificate: the same, only when the server certificate\n"
        "                      is the authority's and runs out within 30 days\n"
        "  --ca-key PATH       with --make-certificate: the authority's key is PATH instead of\n"
        "                      ca.key in the installation folder\n"
        "\n";
  // Looked up only after the general text is out, so a build with an unsupported flavour still
  // explains its options and then says why no file paths follow.
  const auto folder = InstallationFolder(relocatedInstallDir);
  if (!folder) {
    to << "This build's flavour \"" << flavorName << "\" is not supported: the service does not start.\n";
    return;
  }
  // Takes a std::string rather than a plain pointer because the log's name is put together below:
  // it gets a leading slash there, while the other names are passed as they stand.
  const auto file = [&](const std::string& name) { return InstallationFilePath(*folder, name, targetOS); };
  to << "Files, in the installation folder " << ToPlatformPath(*folder, targetOS) << ":\n"
     << "  " << file(kConfigFileName) << "  configuration (made with a new API token at the first start)\n"
     << "  " << file(kCertificateFileName) << "  TLS certificate (PEM)\n"
     << "  " << file(kKeyFileName) << "  TLS private key (PEM)\n"
     << "  " << file(kAuthorityCertificateFileName) << "  the local certificate authority that signs server.crt\n"
     << "  " << file(std::string("/") + kLogFileName) << "  log (every line also goes to standard output)\n";
}

// Returns the status so that callers can print and leave in one statement; the int converts to
// their optional result.
int UsageError(std::ostream& err, const std::string& problem) {
  err << kProgramName << ": " << problem << "\n";
  PrintUsage(err);
  err << "Try '" << kProgramName << " --help' for more information.\n";
  return kUsageErrorStatus;
}

// The options after "--make-certificate", or the usage error's status.
std::optional<int> HandleCertificateCommand(const std::vector<std::string>& arguments, std::ostream& out,
                                            std::ostream& err, const std::string& relocatedInstallDir) {
  CertificateOptions options;
  // Starts at 1 because arguments[0] is --make-certificate itself.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    // Worked out anew for each argument, so the first renewal option shuts out a second one, the
    // same or the other: "--renew-server --renew-server-when-due" ends with "unexpected argument:
    // --renew-server-when-due".
    const bool renewing = options.renewServer || options.renewServerWhenDue;
    if (option == "--renew-server" && !renewing) {
      options.renewServer = true;
    } else if (option == "--renew-server-when-due" && !renewing) {
      options.renewServerWhenDue = true;
    } else if (option == "--ca-key" && options.authorityKeyPath.empty()) {
      // An empty path is refused because an empty authorityKeyPath means the default key in the
      // installation folder. It also marks the option as not yet given, which is how a second
      // --ca-key is turned down.
      if (i + 1 == arguments.size() || arguments[i + 1].empty()) return UsageError(err, "--ca-key needs a path");
      // Steps over the path, so the loop does not read it as an option.
      options.authorityKeyPath = arguments[++i];
    } else {
      return UsageError(err, "unexpected argument: " + option);
    }
  }
  // Reached only when every argument was accepted, so a mistake late in the list means no
  // certificate work has begun.
  return RunCertificateCommand(options, relocatedInstallDir, out, err);
}

}  // namespace

std::optional<int> HandleCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                                     const std::string& relocatedInstallDir) {
  // The one case that returns nullopt; every other path returns a status.
  if (arguments.empty()) return std::nullopt;
  const std::string& option = arguments[0];
  // Handed over whatever the number of arguments, since this command reads the rest of the list
  // itself.
  if (option == "--make-certificate") return HandleCertificateCommand(arguments, out, err, relocatedInstallDir);
  if (option == "--prepare-windows-service" && arguments.size() == 1) {
    const auto folder = InstallationFolder(relocatedInstallDir);
    if (!folder) return UsageError(err, "this build's flavour is not supported");
    // A failed preparation gives status 1, which sets it apart from the usage error's 2.
    if (const auto prepared = PrepareWindowsService(*folder); !prepared) {
      err << kProgramName << ": " << prepared.error().Text() << "\n";
      return 1;
    }
    return 0;
  }
  // Kept apart from the count check because the last line needs it to choose its message.
  const bool known = option == "--version" || option == "--help";
  if (known && arguments.size() == 1) {
    if (option == "--version") {
      out << kProgramName << " " << VersionText() << "\n";
    } else {
      PrintHelp(out, relocatedInstallDir);
    }
    return 0;
  }
  // A known option gets here only with something after it, so arguments[1] exists: "--version x"
  // gives "unexpected argument: x", while "--foo" gives "unknown argument: --foo".
  return UsageError(err, known ? "unexpected argument: " + arguments[1] : "unknown argument: " + option);
}

}  // namespace ornika
