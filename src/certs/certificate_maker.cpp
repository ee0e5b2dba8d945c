/*
 * Completes a set of four certificate files: it reads what is there, makes what the authority
 * lacks, then keeps, completes or replaces the server's pair. Existing carries the files' contents
 * through the run, and Authority adds what it makes, so Server has to come after it. Successful
 * writes are recorded by path, and the result list is built from these records. The first failure
 * ends the run, and files written before it stay.
 */
#include "certs/certificate_maker.hpp"

#include <optional>

#include "certs/pem_file.hpp"
#include "certs/x509_maker.hpp"

namespace ornika {
namespace {

// An unset member stands for a file that is missing.
struct Existing {
  std::optional<std::string> authorityCertificate;
  std::optional<std::string> authorityKey;
  std::optional<std::string> serverCertificate;
  std::optional<std::string> serverKey;
};

// Fails at the first file that cannot be read, so that an unreadable file is not taken for a
// missing one and made anew.
Result<Existing> ReadExisting(const CertificatePaths& paths) {
  Existing existing;
  const auto read = [](const std::string& path, std::optional<std::string>& into) -> Result<void> {
    auto content = ReadFileIfPresent(path);
    if (!content) return std::unexpected(content.error());
    into = std::move(*content);
    return {};
  };
  // Pointers, because the list copies its elements: reading into copies would leave existing
  // empty.
  for (auto [path, into] : {std::pair{&paths.authorityCertificate, &existing.authorityCertificate},
                            std::pair{&paths.authorityKey, &existing.authorityKey},
                            std::pair{&paths.serverCertificate, &existing.serverCertificate},
                            std::pair{&paths.serverKey, &existing.serverKey}}) {
    if (auto r = read(*path, *into); !r) return std::unexpected(r.error());
  }
  return existing;
}

Error WithPath(const std::string& path, const Error& error) { return NewError(path + ": " + error.Message()); }

class Maker {
 public:
  Maker(const CertificatePaths& paths, const HostIdentity& identity, std::chrono::system_clock::time_point now)
      : paths_(paths), identity_(identity), now_(now) {}

  // The authority's files: each one that is missing is made (a certificate for a key that is
  // there already, or a new key and certificate).
  Result<void> Authority(Existing& existing) {
    if (!existing.authorityKey) {
      if (existing.authorityCertificate) return {};  // kept; it can sign nothing (see Sign)
      auto key = NewPrivateKeyPem();
      if (!key) return std::unexpected(key.error());
      if (auto w = Write(paths_.authorityKey, *key, FileAccess::OwnerOnly, Overwrite::Never); !w) return w;
      // Kept in memory too: the certificate below and Server both need the key just written.
      existing.authorityKey = std::move(*key);
    }
    if (!existing.authorityCertificate) {
      auto cert = MakeAuthorityCertificate(*existing.authorityKey, AuthorityName(), now_);
      if (!cert) return std::unexpected(WithPath(paths_.authorityKey, cert.error()));
      if (auto w = Write(paths_.authorityCertificate, *cert, FileAccess::Public, Overwrite::Never); !w) return w;
      existing.authorityCertificate = std::move(*cert);
    }
    return {};
  }

  // Decides first, then issues, then writes. Without a renewal, a server key alone gets a
  // certificate made for it, a certificate alone is an error, and with neither a new pair is made.
  Result<void> Server(const Existing& existing, ServerRenewal renewal) {
    bool renew = renewal == ServerRenewal::Renew;
    // A renewal replaces what this service made (its authority's certificate, or the self-signed
    // one of an earlier installation), never a certificate someone else issued: that is the shop's
    // own, and its key would be lost.
    if (renew && existing.serverCertificate && existing.serverKey && existing.authorityCertificate &&
        existing.authorityKey && !IsSelfSigned(*existing.serverCertificate) &&
        !IsIssuedBy({*existing.authorityKey, *existing.authorityCertificate}, *existing.serverCertificate)) {
      renew = false;
    }
    // With one of the four files missing there is nothing to judge, so renew stays false and the
    // call acts like KeepExisting.
    if (renewal == ServerRenewal::RenewWhenDue && existing.serverCertificate && existing.serverKey &&
        existing.authorityCertificate && existing.authorityKey) {
      renew = IsDueForRenewal({*existing.authorityKey, *existing.authorityCertificate}, *existing.serverCertificate,
                              now_, kRenewalMargin);
    }
    // A complete pair returns before the authority's key is looked at, so a missing authority key
    // matters only once something has to be signed.
    if (!renew && existing.serverCertificate && existing.serverKey) return {};
    // The private key cannot be worked out from the certificate, and a new key would not match it.
    if (!renew && existing.serverCertificate) {
      return std::unexpected(NewError(paths_.serverCertificate + " is there without its key " + paths_.serverKey +
                                      ": put the key back, or remove the certificate to have a new pair made"));
    }
    if (!existing.authorityKey) {
      return std::unexpected(NewError("the authority's key " + paths_.authorityKey +
                                      " is missing, so no server certificate can be signed: put it back, or "
                                      "remove " +
                                      paths_.authorityCertificate +
                                      " to have a new authority made (which the tills must then trust)"));
    }
    // Both are set here: Authority leaves either both files or the certificate alone, and the
    // second case has just returned.
    const AuthorityPem authority{*existing.authorityKey, *existing.authorityCertificate};
    if (auto checked = CheckAuthority(authority); !checked) {
      return std::unexpected(
          NewError(paths_.authorityCertificate + ", " + paths_.authorityKey + ": " + checked.error().Message()));
    }
    std::string key;
    // A renewal takes a new key even when one is there; otherwise the key that was read is reused
    // and not written again.
    const bool newKey = renew || !existing.serverKey;
    if (newKey) {
      auto made = NewPrivateKeyPem();
      if (!made) return std::unexpected(made.error());
      key = std::move(*made);
    } else {
      key = *existing.serverKey;
    }
    // Issued before anything is written: a key that cannot be used changes nothing.
    auto cert = IssueServerCertificate(authority, key, identity_, now_);
    // The path is added only for a key that came from disk; a new one has no file yet to point to.
    if (!cert) return std::unexpected(newKey ? cert.error() : WithPath(paths_.serverKey, cert.error()));
    // Only a renewal may replace files; completing a pair must not cost a file that appeared after
    // ReadExisting.
    const Overwrite overwrite = renew ? Overwrite::Replace : Overwrite::Never;
    if (newKey) {
      if (auto w = Write(paths_.serverKey, key, FileAccess::OwnerOnly, overwrite); !w) return w;
    }
    return Write(paths_.serverCertificate, *cert, FileAccess::Public, overwrite);
  }

  // A run writes at most four files, so a linear search is enough.
  [[nodiscard]] bool Made(const std::string& path) const {
    for (const auto& m : made_) {
      if (m == path) return true;
    }
    return false;
  }

 private:
  Result<void> Write(const std::string& path, const std::string& data, FileAccess access, Overwrite overwrite) {
    if (auto w = WriteFileAtomically(path, data, access, overwrite); !w) return w;
    // Recorded only after the write succeeded, so a failed file does not count as made.
    made_.push_back(path);
    return {};
  }

  std::string AuthorityName() const { return "Ornika Connector authority of " + identity_.commonName; }

  // Held by reference, so the caller's paths and identity must outlive the maker.
  const CertificatePaths& paths_;
  const HostIdentity& identity_;
  std::chrono::system_clock::time_point now_;
  std::vector<std::string> made_;
};

}  // namespace

Result<std::vector<CertificateFile>> MakeCertificates(const CertificatePaths& paths, const HostIdentity& identity,
                                                      ServerRenewal renewal,
                                                      std::chrono::system_clock::time_point now) {
  auto existing = ReadExisting(paths);
  if (!existing) return std::unexpected(existing.error());
  Maker maker(paths, identity, now);
  if (auto a = maker.Authority(*existing); !a) return std::unexpected(a.error());
  if (auto s = maker.Server(*existing, renewal); !s) return std::unexpected(s.error());
  std::vector<CertificateFile> files;
  for (const auto* path :
       {&paths.authorityCertificate, &paths.authorityKey, &paths.serverCertificate, &paths.serverKey}) {
    // A replaced file counts as Made too. When a certificate is issued for a server key already
    // there, the key is Kept and the certificate Made.
    files.push_back(CertificateFile{*path, maker.Made(*path) ? FileOutcome::Made : FileOutcome::Kept});
  }
  return files;
}

}  // namespace ornika
