// "--make-certificate": makes the local certificate authority and the server certificate it
// signs, in the installation folder, where they are missing; "--renew-server" re-issues the
// server's pair with the same authority (for new names or addresses, or before it runs out).
// Installers run it (the Debian package's postinst, the Windows installer), and so does the demo.
#pragma once

#include <ostream>
#include <string>

namespace ornika {

struct CertificateOptions {
  bool renewServer = false;
  // Renews the server's pair only when its certificate is the authority's and runs out within 30
  // days (what a daily timer runs).
  bool renewServerWhenDue = false;
  // Where the authority's key lives; empty: ca.key in the installation folder.
  std::string authorityKeyPath;
};

// Exit status of a certificate that could not be made (the usage error's is kUsageErrorStatus).
inline constexpr int kCertificateFailureStatus = 1;

// Makes what is missing for this host (names and interface addresses as they are now), prints one
// line per file to `out` ("made" or "kept" and the path) and returns 0; on failure prints the
// reason to `err` and returns kCertificateFailureStatus, leaving the server's pair as it was.
int RunCertificateCommand(const CertificateOptions& options, const std::string& relocatedInstallDir, std::ostream& out,
                          std::ostream& err);

}  // namespace ornika
