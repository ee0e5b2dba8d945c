// Makes the service's certificate files where they are missing: the local certificate authority
// (its certificate for the tills, its key for the administrator) and the server certificate with
// its key, signed by the authority. Files that are there are kept as they are (the shop's own
// certificate, or one made earlier), except that a renewal re-issues the server's pair with the
// same authority, so that tills that trust the authority accept the new one unchanged.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "certs/host_identity.hpp"
#include "common/error.hpp"

namespace ornika {

struct CertificatePaths {
  std::string authorityCertificate;  // ca.crt
  std::string authorityKey;          // ca.key
  std::string serverCertificate;     // server.crt
  std::string serverKey;             // server.key
};

// KeepExisting: make only what is missing. Renew: the server's pair anew, unless its certificate
// is someone else's (neither this authority's nor self-signed: the shop's own is kept). RenewWhenDue: the
// server's pair anew only when its certificate is this authority's and runs out within
// kRenewalMargin (the shop's own certificate is kept).
enum class ServerRenewal { KeepExisting, Renew, RenewWhenDue };

// How long before its end a server certificate of the authority is renewed when due.
inline constexpr std::chrono::days kRenewalMargin{30};

enum class FileOutcome { Kept, Made };

struct CertificateFile {
  std::string path;
  FileOutcome outcome;
};

// Keys are written before the certificates that hold them, so that a run cut short leaves at
// worst a key without a certificate, which the next run completes. Keys are owner-only files.
// Fails, with nothing of the server's pair changed, when a certificate must be issued but the
// authority's key is missing or does not belong to its certificate, or when server.crt is there
// without its key. The outcome of each file, in the order of `paths`.
[[nodiscard]] Result<std::vector<CertificateFile>> MakeCertificates(const CertificatePaths& paths,
                                                                    const HostIdentity& identity, ServerRenewal renewal,
                                                                    std::chrono::system_clock::time_point now);

}  // namespace ornika
