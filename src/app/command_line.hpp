// The service's command line. Without arguments the service starts; "--version" and "--help"
// print and end the process at once, reading and writing nothing; "--make-certificate" makes the
// certificate files that are missing (app/certificate_command.hpp) and ends;
// "--prepare-windows-service" is the Windows installer's step after it registered the service
// (app/service_host.hpp) and ends; anything else is a usage error.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ornika {

// Exit status of a usage error.
inline constexpr int kUsageErrorStatus = 2;

// Handles `arguments` (without the program name): nullopt when the service is to start (no
// arguments); otherwise prints to `out` ("--version": the version; "--help": the usage and where
// the service keeps its files) or, for any other argument list, the usage to `err`, and returns the
// exit status (0, or kUsageErrorStatus). `relocatedInstallDir` is the build's relocation, as for
// the main routine.
std::optional<int> HandleCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                                     const std::string& relocatedInstallDir);

}  // namespace ornika
