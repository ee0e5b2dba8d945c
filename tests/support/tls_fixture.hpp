// TLS material for tests: a freshly generated self-signed certificate and its private key as PEM
// files, valid for "localhost", 127.0.0.1 and ::1.
//
//   test::WriteSelfSignedCertificate(installFolder);   // writes server.crt and server.key there
//   test::TLSFixture tls;                              // a temporary folder with both files
//   StartServer(tls.CertificatePath(), tls.KeyPath());
#pragma once

#include <string>

namespace ornika::test {

struct TLSFiles {
  std::string certificatePath;
  std::string keyPath;
};

// Generates a new P-256 key and a self-signed certificate valid from one hour ago for one year,
// and writes them into `folder` (which must exist) under the given names. Throws
// std::runtime_error on any failure.
TLSFiles WriteSelfSignedCertificate(const std::string& folder, const std::string& certificateName = "server.crt",
                                    const std::string& keyName = "server.key");

// A new temporary folder holding "server.crt" and "server.key"; removed with everything in it
// when the fixture is destroyed.
class TLSFixture {
 public:
  TLSFixture();
  ~TLSFixture();
  TLSFixture(const TLSFixture&) = delete;
  TLSFixture& operator=(const TLSFixture&) = delete;

  [[nodiscard]] const std::string& Folder() const { return folder_; }
  [[nodiscard]] const std::string& CertificatePath() const { return files_.certificatePath; }
  [[nodiscard]] const std::string& KeyPath() const { return files_.keyPath; }

 private:
  std::string folder_;
  TLSFiles files_;
};

}  // namespace ornika::test
