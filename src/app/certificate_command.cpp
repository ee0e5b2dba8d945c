/*
 * Runs the certificate command from the flavour check to the exit status. It derives the file
 * paths, collects the host's names and addresses into an identity, and hands both to
 * MakeCertificates, which reports for each file whether it was made or kept. Each failure handled
 * here ends the run with a prefixed line on the error stream and kCertificateFailureStatus.
 */
#include "app/certificate_command.hpp"

#include <algorithm>
#include <chrono>

#include "app/certificate_identity.hpp"
#include "app/host_names.hpp"
#include "app/network_interfaces.hpp"
#include "certs/certificate_maker.hpp"
#include "common/panic.hpp"
#include "config/constants.hpp"

namespace ornika {

int RunCertificateCommand(const CertificateOptions& options, const std::string& relocatedInstallDir, std::ostream& out,
                          std::ostream& err) {
  constexpr const char* kPrefix = "ornika-connector: ";
  std::string flavor = flavorName;
  // The flavour check reports by panic; caught here, it becomes a message and an exit status.
  try {
    AssertValidBuildFlavor(flavor);
  } catch (const Panic& panic) {
    err << kPrefix << panic.what() << "\n";
    return kCertificateFailureStatus;
  }
  const std::string folder = GetAppInstallationPath(flavor, targetOS, relocatedInstallDir);
  const auto file = [&](const char* name) { return InstallationFilePath(folder, name, targetOS); };
  const CertificatePaths paths{
      file(kAuthorityCertificateFileName),
      options.authorityKeyPath.empty() ? file(kAuthorityKeyFileName) : options.authorityKeyPath,
      file(kCertificateFileName), file(kKeyFileName)};

  // Listed before MakeCertificates is called, so a failure here ends the command before any file
  // is made.
  auto interfaces = ListNetworkInterfaces();
  if (!interfaces) {
    err << kPrefix << "no certificate made: " << interfaces.error().Text() << "\n";
    return kCertificateFailureStatus;
  }
  const HostIdentity identity = CertificateIdentity(ListHostNames(), *interfaces);
  // The unconditional renewal wins if both flags are set.
  const auto renewal = options.renewServer          ? ServerRenewal::Renew
                       : options.renewServerWhenDue ? ServerRenewal::RenewWhenDue
                                                    : ServerRenewal::KeepExisting;
  auto files = MakeCertificates(paths, identity, renewal, std::chrono::system_clock::now());
  if (!files) {
    err << kPrefix << "no certificate made: " << files.error().Text() << "\n";
    return kCertificateFailureStatus;
  }
  for (const auto& f : *files) out << (f.outcome == FileOutcome::Made ? "made " : "kept ") << f.path << "\n";
  const auto serverKept = std::any_of(files->begin(), files->end(), [&](const CertificateFile& f) {
    return f.path == paths.serverCertificate && f.outcome == FileOutcome::Kept;
  });
  // Only an explicit renewal gets this message: for a when-due run, keeping the certificate is an
  // ordinary result. The status stays 0 either way.
  if (options.renewServer && serverKept) {
    err << kPrefix << paths.serverCertificate
        << " was not issued by this service's authority (the shop's own certificate?) and is kept; remove it and "
        << paths.serverKey << " to have the authority issue a new pair\n";
  }
  out << "Tills trust " << paths.authorityCertificate << "; the service uses " << paths.serverCertificate << " (for "
      << identity.dnsNames.size() << " names and " << identity.addresses.size() << " addresses).\n";
  return 0;
}

}  // namespace ornika
