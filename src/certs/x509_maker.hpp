// The keys and certificates of the service's two-level chain, with OpenSSL: a local certificate
// authority that the tills trust once, and the server certificate it signs, which can be issued
// anew (new names or addresses, a near end of validity) without the tills changing anything.
// Everything goes in and out as PEM text; files are the caller's business.
#pragma once

#include <chrono>
#include <string>

#include "certs/host_identity.hpp"
#include "common/error.hpp"

namespace ornika {

// The authority lasts as long as a till's trust in it should; the server certificate stays within
// what TLS clients accept for a server (825 days on some platforms, 398 for public authorities).
inline constexpr std::chrono::days kAuthorityValidity{3652};
inline constexpr std::chrono::days kServerCertificateValidity{397};
// Certificates are valid from a little before they are made, for tills whose clocks run behind.
inline constexpr std::chrono::hours kValidityBackdate{1};

struct AuthorityPem {
  std::string key;
  std::string certificate;
};

// A new EC P-256 private key (PKCS #8 PEM).
[[nodiscard]] Result<std::string> NewPrivateKeyPem();

// A self-signed authority certificate for `keyPem`: CA:TRUE (critical, no intermediate below it),
// keyUsage keyCertSign and cRLSign (critical), valid from `now` less the backdate for
// kAuthorityValidity.
[[nodiscard]] Result<std::string> MakeAuthorityCertificate(const std::string& keyPem, const std::string& commonName,
                                                           std::chrono::system_clock::time_point now);

// Fails unless `authority` holds a certificate authority's certificate and the key that belongs
// to it.
[[nodiscard]] Result<void> CheckAuthority(const AuthorityPem& authority);

// Whether `certificatePem` was issued and signed by `authority`.
[[nodiscard]] bool IsIssuedBy(const AuthorityPem& authority, const std::string& certificatePem);

// Whether `certificatePem` is its own issuer, as the self-signed server certificates that earlier
// installations made are.
[[nodiscard]] bool IsSelfSigned(const std::string& certificatePem);

// Whether `certificatePem` was issued by `authority` and is valid no longer than `margin` after
// `now` (so is due for renewal). A certificate of anyone else (the shop's own), or one that does
// not parse, is never due: it is not this authority's to replace.
[[nodiscard]] bool IsDueForRenewal(const AuthorityPem& authority, const std::string& certificatePem,
                                   std::chrono::system_clock::time_point now, std::chrono::days margin);

// A server certificate for `serverKeyPem` signed by `authority`: CA:FALSE, keyUsage
// digitalSignature (critical), extendedKeyUsage serverAuth, the identity's names and addresses as
// subjectAltName, valid for kServerCertificateValidity but never beyond the authority.
[[nodiscard]] Result<std::string> IssueServerCertificate(const AuthorityPem& authority, const std::string& serverKeyPem,
                                                         const HostIdentity& identity,
                                                         std::chrono::system_clock::time_point now);

}  // namespace ornika
