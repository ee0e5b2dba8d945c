/*
 * Runs MakeCertificates on a temporary folder and judges the files it leaves there: an authority's
 * certificate and key, and a server's certificate and key. Make writes the files, Contents takes a
 * snapshot of the folder, and Verify asks OpenSSL whether a client trusting a single certificate
 * would accept another. Most tests call the maker a second time and compare snapshots, so a kept
 * file is one whose bytes are the same and a renewed one has other bytes. The present time is an
 * argument throughout, so expiry is tested by passing a later time point.
 */
#include "certs/certificate_maker.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "certs/x509_maker.hpp"
#include "support/devices_temp_dir.hpp"

namespace ornika {
namespace {

using std::chrono::system_clock;

// 2027-01-15 08:00:00 UTC. A fixed time keeps validity periods and results independent of the
// clock of the machine that runs the tests.
const system_clock::time_point kNow = system_clock::from_time_t(1'800'000'000);

HostIdentity TestIdentity() {
  return HostIdentity{"till-server",
                      {"localhost", "till-server", "till-server.shop.example"},
                      {{127, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {192, 168, 1, 20}}};
}

// The free function is a template argument, so the deleter has no state and the pointer types
// below need no function passed when they are built.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using StoreContextPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;

// Returns null if the text holds no PEM certificate. The memory BIO reads the bytes of `pem` in
// place, which is sound because it is gone before the caller's string can be.
CertPtr ParseCertificate(const std::string& pem) {
  std::unique_ptr<BIO, Deleter<BIO_free>> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return CertPtr(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
}

// A file that cannot be opened gives the same empty text as an empty file; no error is reported.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces what the file held. The temporary stream is closed at the end of the statement, so the
// bytes are written out before the next call reads the file.
void WriteAll(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

// The result of verifying `leaf` for a TLS server with only `anchor` trusted, at `at`, in
// OpenSSL's strict mode (which also checks the extensions a client may insist on).
int Verify(const std::string& anchorPem, const std::string& leafPem, system_clock::time_point at) {
  CertPtr anchor = ParseCertificate(anchorPem);
  CertPtr leaf = ParseCertificate(leafPem);
  // -1 is none of OpenSSL's verification codes and differs from X509_V_OK (0), so text that does
  // not parse never counts as accepted.
  if (!anchor || !leaf) return -1;
  StorePtr store(X509_STORE_new());
  // The store takes a reference of its own, so `anchor` still frees only the one it holds.
  X509_STORE_add_cert(store.get(), anchor.get());
  StoreContextPtr context(X509_STORE_CTX_new());
  // No intermediate certificates are handed over (the last argument), so the leaf must chain to
  // the anchor directly. This call sets the context's parameters to their defaults and therefore
  // has to come before the three setters below. The context only borrows the store and the leaf;
  // being declared last, it is destroyed first.
  X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), nullptr);
  X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER);
  X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_X509_STRICT);
  // Replaces the present time in the validity check; without it the result would depend on the day
  // the tests run.
  X509_STORE_CTX_set_time(context.get(), 0, system_clock::to_time_t(at));
  if (X509_verify_cert(context.get()) == 1) return X509_V_OK;
  return X509_STORE_CTX_get_error(context.get());
}

// googletest builds a new fixture object for each test, so tests do not see each other's files.
// Cases within one test do share the folder, and those that need a clean start empty it
// themselves.
class CertificateMakerTest : public ::testing::Test {
 protected:
  CertificatePaths Paths() const {
    return {dir_.Path() + "/ca.crt", dir_.Path() + "/ca.key", dir_.Path() + "/server.crt", dir_.Path() + "/server.key"};
  }
  // Keyed by bare file name, so a leftover temporary file shows up as an extra entry and two
  // snapshots are equal only if both names and bytes agree.
  std::map<std::string, std::string> Contents() const {
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      contents[entry.path().filename().string()] = ReadAll(entry.path().string());
    }
    return contents;
  }
  // Called without arguments it is an ordinary start at kNow that keeps what is there; tests pass
  // a renewal mode or a later time only where it matters.
  Result<std::vector<CertificateFile>> Make(ServerRenewal renewal = ServerRenewal::KeepExisting,
                                            system_clock::time_point now = kNow) {
    return MakeCertificates(Paths(), TestIdentity(), renewal, now);
  }

  test::DevicesTempDir dir_;
};

TEST_F(CertificateMakerTest, FirstRunMakesAChainThatAClientTrustingOnlyTheAuthorityAccepts) {
  auto files = Make();
  ASSERT_TRUE(files) << files.error().Text();
  for (const auto& f : *files) EXPECT_EQ(f.outcome, FileOutcome::Made) << f.path;
  const auto contents = Contents();
  ASSERT_EQ(contents.size(), 4u);  // no temporary file left behind
  EXPECT_EQ(Verify(contents.at("ca.crt"), contents.at("server.crt"), kNow), X509_V_OK);
  // Together with the next check this places the end of the validity between 396 and 398 days
  // after kNow; the tests on renewal rely on that range.
  EXPECT_EQ(Verify(contents.at("ca.crt"), contents.at("server.crt"), kNow + std::chrono::days(396)), X509_V_OK);
  EXPECT_EQ(Verify(contents.at("ca.crt"), contents.at("server.crt"), kNow + std::chrono::days(398)),
            X509_V_ERR_CERT_HAS_EXPIRED);
  // The server certificate is no authority: a certificate it signed is refused.
  EXPECT_NE(Verify(contents.at("server.crt"), contents.at("server.crt"), kNow), X509_V_OK);

  for (const char* key : {"/ca.key", "/server.key"}) {
    struct stat status {};
    // The mask drops the file type bits that st_mode also holds and leaves the permissions: keys
    // for the owner alone, certificates readable by everyone.
    ASSERT_EQ(::stat((dir_.Path() + key).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << key;
  }
  for (const char* cert : {"/ca.crt", "/server.crt"}) {
    struct stat status {};
    ASSERT_EQ(::stat((dir_.Path() + cert).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u) << cert;
  }
}

TEST_F(CertificateMakerTest, ServerCertificateCarriesWhatClientsCheck) {
  ASSERT_TRUE(Make());
  const auto contents = Contents();
  CertPtr server = ParseCertificate(contents.at("server.crt"));
  CertPtr authority = ParseCertificate(contents.at("ca.crt"));
  ASSERT_TRUE(server && authority);
  EXPECT_EQ(X509_check_ca(server.get()), 0);
  EXPECT_NE(X509_check_ca(authority.get()), 0);
  // The whole usage value is compared, not single bits, so one usage too many fails just as a
  // missing one does.
  EXPECT_EQ(X509_get_key_usage(server.get()), static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE));
  EXPECT_EQ(X509_get_extended_key_usage(server.get()), static_cast<std::uint32_t>(XKU_SSL_SERVER));
  EXPECT_EQ(X509_get_key_usage(authority.get()), static_cast<std::uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
  const struct {
    const char* name;
    bool ip;
    bool matches;
  } cases[] = {
      {"localhost", false, true},   {"till-server", false, true},  {"till-server.shop.example", false, true},
      {"127.0.0.1", true, true},    {"::1", true, true},           {"192.168.1.20", true, true},
      {"other-host", false, false}, {"192.168.1.21", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Host names and addresses are kept as different kinds of entry in the certificate, hence the
    // two functions. Both return 1 for a match, 0 for none and a negative number on an error, so
    // only 1 may count as a match.
    const int found = c.ip ? X509_check_ip_asc(server.get(), c.name, 0)
                           : X509_check_host(server.get(), c.name, 0, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr);
    EXPECT_EQ(found == 1, c.matches);
  }
}

TEST_F(CertificateMakerTest, ExistingFilesAreKeptAndOnlyMissingOnesMade) {
  ASSERT_TRUE(Make());
  const auto first = Contents();
  const struct {
    const char* removed;  // nullptr: nothing removed
    std::vector<std::string> made;
  } cases[] = {
      {nullptr, {}},
      {"server.crt", {"server.crt"}},  // issued for the key that is there
      {"ca.crt", {"ca.crt"}},          // made anew for the authority's key that is there
  };
  // The folder is not emptied between cases: each one starts from what the case before left, and
  // the comparison of the keys with `first` after the loop covers all of them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.removed ? c.removed : "nothing removed");
    const auto before = Contents();
    if (c.removed) std::filesystem::remove(dir_.Path() + "/" + c.removed);
    auto files = Make();
    ASSERT_TRUE(files) << files.error().Text();
    const auto after = Contents();
    for (const auto& f : *files) {
      const std::string name = std::filesystem::path(f.path).filename().string();
      const bool expectMade = std::find(c.made.begin(), c.made.end(), name) != c.made.end();
      EXPECT_EQ(f.outcome == FileOutcome::Made, expectMade) << name;
      // A kept file must have the same bytes, whatever outcome was reported for it. A file made
      // anew is judged by the chain check below instead.
      if (!expectMade) {
        EXPECT_EQ(after.at(name), before.at(name)) << name;
      }
    }
    // In the "ca.crt" case the new authority certificate has to vouch for the old server
    // certificate, which can work only because the authority's key stayed the same.
    EXPECT_EQ(Verify(after.at("ca.crt"), after.at("server.crt"), kNow), X509_V_OK);
  }
  EXPECT_EQ(Contents().at("server.key"), first.at("server.key"));
  EXPECT_EQ(Contents().at("ca.key"), first.at("ca.key"));
}

TEST_F(CertificateMakerTest, TheShopsOwnServerPairIsKeptWhileTheAuthorityIsMade) {
  // Neither text is PEM, so the call can succeed only if it keeps the pair without needing to
  // parse it.
  WriteAll(dir_.Path() + "/server.crt", "shop certificate");
  WriteAll(dir_.Path() + "/server.key", "shop key");
  auto files = Make();
  ASSERT_TRUE(files) << files.error().Text();
  const auto contents = Contents();
  EXPECT_EQ(contents.at("server.crt"), "shop certificate");
  EXPECT_EQ(contents.at("server.key"), "shop key");
  EXPECT_TRUE(contents.contains("ca.crt"));
}

TEST_F(CertificateMakerTest, RenewalIssuesANewServerPairUnderTheSameAuthority) {
  ASSERT_TRUE(Make());
  const auto first = Contents();
  const auto later = kNow + std::chrono::days(300);
  auto files = Make(ServerRenewal::Renew, later);
  ASSERT_TRUE(files) << files.error().Text();
  const auto renewed = Contents();
  EXPECT_EQ(renewed.at("ca.crt"), first.at("ca.crt"));
  EXPECT_EQ(renewed.at("ca.key"), first.at("ca.key"));
  EXPECT_NE(renewed.at("server.crt"), first.at("server.crt"));
  EXPECT_NE(renewed.at("server.key"), first.at("server.key"));
  // This is 696 days after kNow, well past the end of the first certificate, so the new period
  // must count from `later`. Checking against the first ca.crt shows that clients which trust it
  // need no change.
  EXPECT_EQ(Verify(first.at("ca.crt"), renewed.at("server.crt"), later + std::chrono::days(396)), X509_V_OK);
  EXPECT_EQ(renewed.size(), 4u);
}

// A renewal (dpkg-reconfigure) replaces what the service made, its authority's certificate or the
// self-signed one of an earlier installation, but never a certificate another authority issued:
// that is the shop's own, and its key would be lost.
TEST_F(CertificateMakerTest, RenewalKeepsACertificateThatAnotherAuthorityIssued) {
  const struct {
    const char* what;
    bool shopsOwn;
    bool renewed;
  } cases[] = {
      {"another authority's", true, false},
      {"self-signed, of an earlier installation", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_.Path());
    std::filesystem::create_directories(dir_.Path());
    test::DevicesTempDir other;
    // The other pair: the server certificate of another authority, or that authority's own
    // (self-signed) certificate with its key.
    ASSERT_TRUE(MakeCertificates({other.Path() + "/ca.crt", other.Path() + "/ca.key", other.Path() + "/server.crt",
                                  other.Path() + "/server.key"},
                                 TestIdentity(), ServerRenewal::KeepExisting, kNow));
    const std::string from = c.shopsOwn ? "server" : "ca";
    std::filesystem::copy_file(other.Path() + "/" + from + ".crt", dir_.Path() + "/server.crt");
    std::filesystem::copy_file(other.Path() + "/" + from + ".key", dir_.Path() + "/server.key");
    // Keeps the planted pair and adds an authority beside it, so the renewal below has a key to
    // sign with and `before` holds all four files.
    ASSERT_TRUE(Make());
    const auto before = Contents();
    auto files = Make(ServerRenewal::Renew);
    ASSERT_TRUE(files) << files.error().Text();
    const auto after = Contents();
    EXPECT_EQ(after.at("server.crt") != before.at("server.crt"), c.renewed);
    EXPECT_EQ(after.at("server.key") != before.at("server.key"), c.renewed);
    if (c.renewed) {
      EXPECT_EQ(Verify(after.at("ca.crt"), after.at("server.crt"), kNow), X509_V_OK);
    }
  }
}

// The certificate ends between 396 and 398 days after kNow, so after 360 days at least 36 are
// left, after 370 at most 28, and after 400 none.
TEST_F(CertificateMakerTest, RenewalWhenDueReplacesOnlyTheAuthoritysCertificateNearItsEnd) {
  const struct {
    const char* what;
    std::chrono::days later;
    bool shopsOwn;
    bool renewed;
  } cases[] = {
      {"fresh", std::chrono::days(1), false, false},
      {"more than 30 days left", std::chrono::days(360), false, false},
      {"less than 30 days left", std::chrono::days(370), false, true},
      {"run out", std::chrono::days(400), false, true},
      {"the shop's own, run out", std::chrono::days(400), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_.Path());
    std::filesystem::create_directories(dir_.Path());
    ASSERT_TRUE(Make());
    if (c.shopsOwn) {
      // Another authority's server certificate, as a shop would put in place.
      test::DevicesTempDir other;
      // The pair has to go first, since KeepExisting would otherwise leave it in place. The call
      // below then writes the new pair here but its authority into the other folder, so this
      // folder's ca.crt did not issue it.
      std::filesystem::remove(dir_.Path() + "/server.crt");
      std::filesystem::remove(dir_.Path() + "/server.key");
      ASSERT_TRUE(MakeCertificates({other.Path() + "/ca.crt", other.Path() + "/ca.key", dir_.Path() + "/server.crt",
                                    dir_.Path() + "/server.key"},
                                   TestIdentity(), ServerRenewal::KeepExisting, kNow));
    }
    const auto before = Contents();
    auto files = Make(ServerRenewal::RenewWhenDue, kNow + c.later);
    ASSERT_TRUE(files) << files.error().Text();
    const auto after = Contents();
    EXPECT_EQ(after.at("server.crt") != before.at("server.crt"), c.renewed);
    EXPECT_EQ(after.at("ca.crt"), before.at("ca.crt"));
    if (c.renewed) {
      // For the "run out" case this is day 796, so the authority's certificate, which was not
      // renewed, must still be valid then.
      EXPECT_EQ(Verify(after.at("ca.crt"), after.at("server.crt"), kNow + c.later + std::chrono::days(396)), X509_V_OK);
    }
  }
}

TEST_F(CertificateMakerTest, RefusalsLeaveTheServerPairAsItWas) {
  const struct {
    const char* what;
    std::vector<std::string> removed;
    bool foreignAuthorityKey;
    ServerRenewal renewal;
    const char* message;
  } cases[] = {
      {"certificate without its key", {"server.key"}, false, ServerRenewal::KeepExisting, "is there without its key"},
      {"renewal without the authority's key", {"ca.key"}, false, ServerRenewal::Renew, "is missing"},
      {"authority's key of another authority", {}, true, ServerRenewal::Renew, "does not belong"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_.Path());
    std::filesystem::create_directories(dir_.Path());
    ASSERT_TRUE(Make());
    // Leaves ca.crt in place with a key that is not its own; a server certificate signed with that
    // key would not verify against ca.crt.
    if (c.foreignAuthorityKey) {
      auto other = NewPrivateKeyPem();
      ASSERT_TRUE(other);
      WriteAll(dir_.Path() + "/ca.key", *other);
    }
    for (const auto& name : c.removed) std::filesystem::remove(dir_.Path() + "/" + name);
    // Taken after the damage is done, so the equality at the end shows that the refused call
    // neither wrote, replaced nor removed a file.
    const auto before = Contents();
    auto files = Make(c.renewal);
    ASSERT_FALSE(files);
    EXPECT_NE(files.error().Message().find(c.message), std::string::npos) << files.error().Message();
    EXPECT_EQ(Contents(), before);
  }
}

TEST_F(CertificateMakerTest, AnUnreadableFileIsAnErrorNotAReason) {
  ASSERT_TRUE(Make());
  std::filesystem::create_directory(dir_.Path() + "/sub");
  CertificatePaths paths = Paths();
  // The path exists, so the key is not simply missing, but it cannot be read as a file. The error
  // has to name the path.
  paths.serverKey = dir_.Path() + "/sub";  // a folder where the key should be
  auto files = MakeCertificates(paths, TestIdentity(), ServerRenewal::KeepExisting, kNow);
  ASSERT_FALSE(files);
  EXPECT_NE(files.error().Message().find("/sub"), std::string::npos) << files.error().Message();
}

}  // namespace
}  // namespace ornika
