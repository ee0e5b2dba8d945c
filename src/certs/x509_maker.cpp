/*
 * Builds, signs and examines X.509 certificates with OpenSSL, taking and returning PEM text. Each
 * public function parses its input afresh into owning pointers, so no OpenSSL object outlives a
 * call. The two makers fill an empty certificate step by step and sign it last, since the
 * signature covers all that was set before. Failures pass through OpenSSL's per-thread error
 * queue: OpenSSLError turns its newest entry into text and empties it, and the checks that may
 * leave entries behind clear them, so that a later error does not report an old reason.
 */
#include "certs/x509_maker.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

namespace ornika {
namespace {

// The free function is part of the type, so the deleter holds no state; the templated call
// operator lets one struct serve every OpenSSL type below.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES_free>>;
using NamePtr = std::unique_ptr<GENERAL_NAME, Deleter<GENERAL_NAME_free>>;

// "<what>: <OpenSSL's reason>", and OpenSSL's error queue emptied.
Error OpenSSLError(const std::string& what) {
  std::string text = what;
  // The newest entry is taken; the text is cut to fit the buffer if it is longer.
  if (const unsigned long code = ERR_peek_last_error(); code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    text += ": ";
    text += reason;
  }
  ERR_clear_error();
  return NewError(std::move(text));
}

Result<KeyPtr> ReadKey(const std::string& pem, const char* what) {
  // The BIO reads straight from the string's memory without copying it, so `pem` must outlive it,
  // as it does here. If no BIO can be made, the null key leads to the same error as unreadable
  // text.
  BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  KeyPtr key(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) return std::unexpected(OpenSSLError(std::string(what) + " holds no private key in PEM form"));
  return key;
}

Result<CertPtr> ReadCertificate(const std::string& pem, const char* what) {
  BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  CertPtr cert(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) return std::unexpected(OpenSSLError(std::string(what) + " holds no certificate in PEM form"));
  return cert;
}

Result<std::string> CertificatePem(X509* cert) {
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_X509(out.get(), cert) != 1) return std::unexpected(OpenSSLError("writing a certificate"));
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  // The bytes belong to the BIO, so they are copied into the string before `out` frees them.
  return std::string(data, static_cast<std::size_t>(size));
}

// A random positive serial number of 159 bits, as RFC 5280 allows at most 20 octets.
bool SetRandomSerial(X509* cert) {
  unsigned char bytes[20];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  // With the top bit clear the number is positive and its DER form needs no extra leading octet;
  // with the next bit set it always has 159 bits. A first byte of 0xff becomes 0x7f, and 0x00
  // becomes 0x40.
  bytes[0] &= 0x7f;
  bytes[0] |= 0x40;  // never a short number
  BignumPtr number(BN_bin2bn(bytes, sizeof bytes, nullptr));
  return number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert)) != nullptr;
}

bool SetValidity(X509* cert, std::chrono::system_clock::time_point now, std::chrono::days validity) {
  const std::time_t start = std::chrono::system_clock::to_time_t(now - kValidityBackdate);
  const std::time_t end = std::chrono::system_clock::to_time_t(now + validity);
  // The two zeros are offsets in days and seconds: `start` and `end` already hold the final times,
  // and OpenSSL only reads them through the pointer.
  return X509_time_adj_ex(X509_getm_notBefore(cert), 0, 0, const_cast<std::time_t*>(&start)) != nullptr &&
         X509_time_adj_ex(X509_getm_notAfter(cert), 0, 0, const_cast<std::time_t*>(&end)) != nullptr;
}

// Must run before the subject is copied as issuer of a self-signed certificate. The arguments -1
// and 0 append each field as a name component of its own, so the organization comes first.
bool SetSubject(X509* cert, const std::string& organization, const std::string& commonName) {
  X509_NAME* name = X509_get_subject_name(cert);
  const auto add = [&](const char* field, const std::string& value) {
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.data()),
                                      static_cast<int>(value.size()), -1, 0) == 1;
  };
  return add("O", organization) && add("CN", commonName);
}

// An extension from OpenSSL's configuration syntax, with `issuer` for the key identifiers.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  // The key identifiers are computed from the certificates in this context, so the public key of
  // `cert` must be set before "hash" is asked for. X509_add_ext stores a copy, which is why
  // `extension` is still freed here.
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  return extension && X509_add_ext(cert, extension.get(), -1) == 1;
}

// The names and addresses as raw entries: nothing of them is parsed as configuration text.
bool AddSubjectAltName(X509* cert, const HostIdentity& identity) {
  NamesPtr names(GENERAL_NAMES_new());
  if (!names) return false;
  const auto push = [&](int type, const void* bytes, std::size_t size) {
    NamePtr name(GENERAL_NAME_new());
    ASN1_STRING* value = ASN1_STRING_type_new(type == GEN_DNS ? V_ASN1_IA5STRING : V_ASN1_OCTET_STRING);
    // ASN1_STRING_set copies the bytes. Until the value is handed to the name, it has no owner and
    // must be freed by hand.
    if (!name || value == nullptr || ASN1_STRING_set(value, bytes, static_cast<int>(size)) != 1) {
      ASN1_STRING_free(value);
      return false;
    }
    // From here `name` owns `value`. The list takes over `name` only when the push succeeds, so it
    // is released after that and not before.
    GENERAL_NAME_set0_value(name.get(), type, value);
    if (sk_GENERAL_NAME_push(names.get(), name.get()) == 0) return false;
    name.release();
    return true;
  };
  for (const auto& dns : identity.dnsNames) {
    if (!push(GEN_DNS, dns.data(), dns.size())) return false;
  }
  for (const auto& address : identity.addresses) {
    // An iPAddress entry is 4 or 16 raw octets; an address of another length is left out without
    // failing the certificate.
    if (address.size() != 4 && address.size() != 16) continue;
    if (!push(GEN_IPADD, address.data(), address.size())) return false;
  }
  // The list is encoded into the certificate, so `names` stays owned here.
  return X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1;
}

constexpr const char* kOrganization = "Ornika Connector";

}  // namespace

Result<std::string> NewPrivateKeyPem() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return std::unexpected(OpenSSLError("making an EC P-256 key"));
  BioPtr out(BIO_new(BIO_s_mem()));
  // The null cipher writes the key without a passphrase, which fits ReadKey, as it supplies none.
  if (!out || PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return std::unexpected(OpenSSLError("writing a private key"));
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

Result<std::string> MakeAuthorityCertificate(const std::string& keyPem, const std::string& commonName,
                                             std::chrono::system_clock::time_point now) {
  auto key = ReadKey(keyPem, "the authority's key");
  if (!key) return std::unexpected(key.error());
  CertPtr cert(X509_new());
  X509* c = cert.get();
  // The chain stops at the first step that fails, so the reason in the error belongs to that step.
  // Its order matters: the subject is set before it is copied as issuer, the public key before the
  // key identifier is hashed from it, and the signature comes last. The certificate is passed as
  // its own issuer because it signs itself.
  const bool made = c != nullptr && X509_set_version(c, X509_VERSION_3) == 1 && SetRandomSerial(c) &&
                    SetValidity(c, now, kAuthorityValidity) && SetSubject(c, kOrganization, commonName) &&
                    X509_set_issuer_name(c, X509_get_subject_name(c)) == 1 && X509_set_pubkey(c, key->get()) == 1 &&
                    AddExtension(c, c, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
                    AddExtension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign") &&
                    AddExtension(c, c, NID_subject_key_identifier, "hash") &&
                    X509_sign(c, key->get(), EVP_sha256()) > 0;
  if (!made) return std::unexpected(OpenSSLError("making the authority's certificate"));
  return CertificatePem(c);
}

Result<void> CheckAuthority(const AuthorityPem& authority) {
  auto key = ReadKey(authority.key, "the authority's key");
  if (!key) return std::unexpected(key.error());
  auto cert = ReadCertificate(authority.certificate, "the authority's certificate");
  if (!cert) return std::unexpected(cert.error());
  if (X509_check_ca(cert->get()) == 0) {
    return std::unexpected(NewError("the authority's certificate is not a certificate authority's"));
  }
  // Compares the public halves, so a key from another authority is caught here and not by tills
  // that reject what it signed.
  if (X509_check_private_key(cert->get(), key->get()) != 1) {
    ERR_clear_error();
    return std::unexpected(NewError("the authority's key does not belong to the authority's certificate"));
  }
  return {};
}

bool IsIssuedBy(const AuthorityPem& authority, const std::string& certificatePem) {
  auto issuer = ReadCertificate(authority.certificate, "the authority's certificate");
  auto cert = ReadCertificate(certificatePem, "the server's certificate");
  if (!issuer || !cert) return false;
  EVP_PKEY* issuerKey = X509_get0_pubkey(issuer->get());
  // X509_check_issued compares names and extensions but not the signature, so a different
  // authority with the same name could pass it; X509_verify settles that with the issuer's public
  // key.
  const bool issued = X509_check_issued(issuer->get(), cert->get()) == X509_V_OK && issuerKey != nullptr &&
                      X509_verify(cert->get(), issuerKey) == 1;
  ERR_clear_error();
  return issued;
}

bool IsSelfSigned(const std::string& certificatePem) {
  auto cert = ReadCertificate(certificatePem, "the server's certificate");
  if (!cert) return false;
  // The 1 asks for the signature to be verified as well, not just for subject and issuer to match.
  const bool self = X509_self_signed(cert->get(), 1) == 1;
  ERR_clear_error();
  return self;
}

bool IsDueForRenewal(const AuthorityPem& authority, const std::string& certificatePem,
                     std::chrono::system_clock::time_point now, std::chrono::days margin) {
  if (!IsIssuedBy(authority, certificatePem)) return false;
  auto cert = ReadCertificate(certificatePem, "the server's certificate");
  if (!cert) return false;
  std::time_t until = std::chrono::system_clock::to_time_t(now + margin);
  // Negative when the end lies at or before `until`. With a margin of 30 days, a certificate that
  // ends in 20 days is due and one that ends in 40 is not.
  return X509_cmp_time(X509_get0_notAfter(cert->get()), &until) < 0;
}

Result<std::string> IssueServerCertificate(const AuthorityPem& authority, const std::string& serverKeyPem,
                                           const HostIdentity& identity, std::chrono::system_clock::time_point now) {
  // Checked first, so that a key and certificate that do not belong together never sign anything.
  if (auto checked = CheckAuthority(authority); !checked) return std::unexpected(checked.error());
  auto authorityKey = ReadKey(authority.key, "the authority's key");
  auto authorityCert = ReadCertificate(authority.certificate, "the authority's certificate");
  auto serverKey = ReadKey(serverKeyPem, "the server's key");
  if (!authorityKey) return std::unexpected(authorityKey.error());
  if (!authorityCert) return std::unexpected(authorityCert.error());
  if (!serverKey) return std::unexpected(serverKey.error());
  X509* issuer = authorityCert->get();

  CertPtr cert(X509_new());
  X509* c = cert.get();
  bool made = c != nullptr && X509_set_version(c, X509_VERSION_3) == 1 && SetRandomSerial(c) &&
              SetValidity(c, now, kServerCertificateValidity) && SetSubject(c, kOrganization, identity.commonName) &&
              X509_set_issuer_name(c, X509_get_subject_name(issuer)) == 1 && X509_set_pubkey(c, serverKey->get()) == 1;
  // Never valid beyond the authority that vouches for it.
  if (made && ASN1_TIME_compare(X509_get0_notAfter(c), X509_get0_notAfter(issuer)) > 0) {
    made = X509_set1_notAfter(c, X509_get0_notAfter(issuer)) == 1;
  }
  // The authority is the issuer here, since "keyid:always" copies its subject key identifier and
  // fails if none can be had.
  made = made && AddExtension(c, issuer, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(c, issuer, NID_key_usage, "critical,digitalSignature") &&
         AddExtension(c, issuer, NID_ext_key_usage, "serverAuth") &&
         AddExtension(c, issuer, NID_subject_key_identifier, "hash") &&
         AddExtension(c, issuer, NID_authority_key_identifier, "keyid:always") && AddSubjectAltName(c, identity) &&
         X509_sign(c, authorityKey->get(), EVP_sha256()) > 0;
  if (!made) return std::unexpected(OpenSSLError("issuing the server certificate"));
  return CertificatePem(c);
}

}  // namespace ornika
