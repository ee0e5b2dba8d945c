/*
 * Generates a P-256 key, builds a self-signed certificate around it in memory and writes both as
 * PEM files. A failed step throws through Check, and the unique_ptr aliases then release the
 * OpenSSL objects and open files. The fixture makes its folder before asking for the files,
 * because the writing function does not create one.
 */
#include "support/tls_fixture.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace ornika::test {
namespace {

// Makes a deleter type out of a C release function, so the smart pointers need no stored function
// pointer.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using FilePtr = std::unique_ptr<FILE, Deleter<std::fclose>>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("generating the test certificate: ") + what);
}

void AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is passed as both issuer and subject because it signs itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  Check(ext != nullptr, "extension");
  Check(X509_add_ext(cert, ext.get(), -1) == 1, "add extension");
}

CertPtr SelfSigned(EVP_PKEY* key) {
  CertPtr cert(X509_new());
  Check(cert != nullptr, "X509_new");
  // Versions are encoded from zero, so 2 means X.509 v3, the version that allows extensions.
  Check(X509_set_version(cert.get(), 2) == 1, "version");
  Check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1, "serial");
  // Starting an hour back lets a peer whose clock lags a little accept the certificate.
  Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "notBefore");
  Check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600) != nullptr, "notAfter");
  // This points into the certificate, so the entry added below changes the subject in place.
  X509_NAME* name = X509_get_subject_name(cert.get());
  const auto* cn = reinterpret_cast<const unsigned char*>("localhost");
  Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, cn, -1, -1, 0) == 1, "subject");
  // Copies the subject, so it has to follow the name entry above.
  Check(X509_set_issuer_name(cert.get(), name) == 1, "issuer");
  Check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  AddExtension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
  AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  // Signing comes last because the signature covers all fields and extensions set before. Success
  // returns the signature's length, not 1.
  Check(X509_sign(cert.get(), key, EVP_sha256()) > 0, "sign");
  return cert;
}

FilePtr OpenForWriting(const std::string& path) {
  FilePtr file(std::fopen(path.c_str(), "w"));
  Check(file != nullptr, ("open " + path).c_str());
  return file;
}

}  // namespace

TLSFiles WriteSelfSignedCertificate(const std::string& folder, const std::string& certificateName,
                                    const std::string& keyName) {
  KeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key");
  CertPtr cert = SelfSigned(key.get());

  TLSFiles files{folder + "/" + certificateName, folder + "/" + keyName};
  {
    // The block closes the file, and so flushes it, before the paths are returned to a reader.
    FilePtr out = OpenForWriting(files.certificatePath);
    Check(PEM_write_X509(out.get(), cert.get()) == 1, "write certificate");
  }
  {
    FilePtr out = OpenForWriting(files.keyPath);
    Check(PEM_write_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1, "write key");
  }
  return files;
}

TLSFixture::TLSFixture() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ornika-tls-XXXXXX").string();
  // mkdtemp replaces the X characters inside the buffer, so pattern holds the real folder name
  // afterwards.
  Check(::mkdtemp(pattern.data()) != nullptr, "temporary folder");
  folder_ = pattern;
  files_ = WriteSelfSignedCertificate(folder_);
}

TLSFixture::~TLSFixture() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace ornika::test
