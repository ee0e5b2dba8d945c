// The API over HTTP/2 against the real binary: a whole session, requests multiplexed on one
// connection while one of them waits for its TSE, commands for one TSE on many streams at once,
// and a lock request abandoned by a stream reset.
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "e2e/service_fixture.hpp"
#include "support/http2_tls_client.hpp"

namespace ornika::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSerial = "5fa1c0de0042d00d";

std::string Session(int token) { return std::string(kAPI) + "/tse/" + kSerial + "/" + std::to_string(token); }

class HTTP2Test : public ServiceTest {
 protected:
  std::unique_ptr<HTTP2TLSClient> NewHTTP2Client() {
    return std::make_unique<HTTP2TLSClient>(Installation().Port(), "ornika", Installation().Settings().apiToken);
  }
};

// The decoded bytes of a {"data":"..."} answer body.
std::string Data(const HTTP2TLSClient::Answer& answer) {
  HTTPResponse response;
  response.status = std::stoi(answer.Status().empty() ? "0" : answer.Status());
  response.headers.assign(answer.headers.begin(), answer.headers.end());
  response.body = answer.body;
  return DecodeDataAnswer(response);
}

TEST_F(HTTP2Test, WholeSessionOverOneConnection) {
  PlugTSE("tse1", WithSerial(kSerial));
  StartService();
  auto h2 = NewHTTP2Client();

  const auto& list = h2->Await(h2->Get(std::string(kAPI) + "/tses"));
  EXPECT_EQ(list.Status(), "200");
  EXPECT_EQ(list.headers.at("content-type"), "application/json");
  EXPECT_EQ(list.body, std::string("[\"") + kSerial + "\"]\n");

  const auto& lock = h2->Await(h2->Get(std::string(kAPI) + "/tse/" + kSerial + "/lock"));
  EXPECT_EQ(lock.body, "{\"data\":1}\n");
  EXPECT_EQ(Data(h2->Await(h2->Post(Session(1) + "/sendCommand", DataBody("over h2")))), "over h2");
  EXPECT_EQ(Data(h2->Await(h2->Get(Session(1) + "/readInfo"))).size(), 512u);
  EXPECT_EQ(h2->Await(h2->Post(Session(1) + "/writeWormStore?offset=0", DataBody("Z"))).Status(), "200");
  const std::string block = Data(h2->Await(h2->Get(Session(1) + "/readWormStore?offset=0&numblocks=1")));
  EXPECT_EQ(block, std::string("Z") + std::string(511, '\0'));
  EXPECT_EQ(h2->Await(h2->Get(Session(1) + "/unlock")).Status(), "200");

  // The router's and the authentication's own answers are the same as over HTTP/1.1.
  const auto& unknown = h2->Await(h2->Get(std::string(kAPI) + "/nothing"));
  EXPECT_EQ(unknown.Status(), "404");
  EXPECT_EQ(unknown.body, "404 page not found\n");
  HTTP2TLSClient stranger(Installation().Port(), "ornika", "000000");
  const auto& refused = stranger.Await(stranger.Get(std::string(kAPI) + "/tses"));
  EXPECT_EQ(refused.Status(), "401");
  EXPECT_EQ(refused.headers.at("www-authenticate"), "Basic realm=Restricted");
}

TEST_F(HTTP2Test, CurlNegotiatesHTTP2AndHTTP1StillServes) {
  PlugTSE("tse1", WithSerial(kSerial));
  StartService();
  const std::string url = "https://127.0.0.1:" + std::to_string(Installation().Port()) + kAPI + "/tses";
  for (const std::string protocol : {"--http2", "--http1.1"}) {
    SCOPED_TRACE(protocol);
    const std::string command = "curl -sS --max-time 20 -k " + protocol +
                                " -u ornika:" + Installation().Settings().apiToken +
                                " -w ' %{http_version} %{http_code}' " + url;
    std::array<char, 512> buffer{};
    std::string output;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_NE(pipe, nullptr);
    while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) output += buffer.data();
    const std::string version = protocol == "--http2" ? "2" : "1.1";
    EXPECT_EQ(output, std::string("[\"") + kSerial + "\"]\n " + version + " 200");
  }
}

// One stream waits for the TSE; the holder's requests on other streams of the same connection
// are answered meanwhile, and its unlock lets the waiting stream through.
TEST_F(HTTP2Test, OneStreamWaitsForTheLockWhileOthersAreServed) {
  PlugTSE("tse1", WithSerial(kSerial));
  StartService();
  auto h2 = NewHTTP2Client();
  ASSERT_EQ(h2->Await(h2->Get(std::string(kAPI) + "/tse/" + kSerial + "/lock")).body, "{\"data\":1}\n");

  const std::size_t mark = Service().LineCount();
  const auto waiting = h2->Get(std::string(kAPI) + "/tse/" + kSerial + "/lock");
  h2->RunUntil([] { return false; }, 200ms);  // the lock request goes out first
  ExpectLogLine(std::string("GET /ornika/api/v1/tse/") + kSerial + "/lock ", kLogWait, mark);

  const auto command = h2->Post(Session(1) + "/sendCommand", DataBody("meanwhile"));
  EXPECT_EQ(Data(h2->Await(command, 10s)), "meanwhile");
  EXPECT_FALSE(h2->At(waiting).closed);

  EXPECT_EQ(h2->Await(h2->Get(Session(1) + "/unlock"), 10s).Status(), "200");
  const auto& granted = h2->Await(waiting, 10s);
  EXPECT_EQ(granted.Status(), "200");
  EXPECT_EQ(granted.body, "{\"data\":2}\n");
}

// Commands for one TSE sent at once on many streams wait in line for it, and each stream gets the
// answer to its own command.
TEST_F(HTTP2Test, CommandsSentAtOnceForOneTSEEachGetTheirOwnAnswer) {
  PlugTSE("tse1", WithSerial(kSerial));
  StartService();
  auto h2 = NewHTTP2Client();
  ASSERT_EQ(h2->Await(h2->Get(std::string(kAPI) + "/tse/" + kSerial + "/lock")).body, "{\"data\":1}\n");

  std::vector<std::int32_t> streams;
  for (int i = 0; i < 20; ++i) streams.push_back(h2->Post(Session(1) + "/sendCommand", DataBody(std::to_string(i))));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Data(h2->Await(streams[static_cast<std::size_t>(i)], 10s)), std::to_string(i));
}

// A lock request whose stream the client resets stops waiting and never takes the TSE: after the
// holder's unlock, the next lock request is answered at once with the next token.
TEST_F(HTTP2Test, AResetLockRequestNeverTakesTheTSE) {
  PlugTSE("tse1", WithSerial(kSerial));
  StartService();
  ASSERT_EQ(Lock(kSerial), 1);

  auto h2 = NewHTTP2Client();
  const std::size_t mark = Service().LineCount();
  const auto abandoned = h2->Get(std::string(kAPI) + "/tse/" + kSerial + "/lock");
  h2->RunUntil([] { return false; }, 200ms);
  ExpectLogLine(std::string("GET /ornika/api/v1/tse/") + kSerial + "/lock ", kLogWait, mark);
  h2->Reset(abandoned);
  h2->RunUntil([] { return false; }, 200ms);

  EXPECT_EQ(Client().Get(Session(1) + "/unlock").status, 200);
  const auto start = std::chrono::steady_clock::now();
  const auto next = h2->Get(std::string(kAPI) + "/tse/" + kSerial + "/lock");
  const auto& granted = h2->Await(next, 20s);
  EXPECT_EQ(granted.Status(), "200");
  EXPECT_EQ(granted.body, "{\"data\":2}\n");
  // Had the abandoned request taken the TSE, this one would wait for its 30 s time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(h2->At(abandoned).statuses.empty());
}

// A client that opens and at once resets stream after stream of a large WORM-store read is sent
// GOAWAY (ENHANCE_YOUR_CALM) once it has reset more than it could have used; the service serves
// on, the TSE included.
TEST_F(HTTP2Test, RapidResetsEndTheConnectionWithEnhanceYourCalm) {
  PlugTSE("tse1", WithSerial(kSerial));
  StartService();
  ASSERT_EQ(Lock(kSerial), 1);
  auto h2 = NewHTTP2Client();
  const std::string read = Session(1) + "/readWormStore?offset=0&numblocks=32768";
  for (int round = 0; round < 6 && !h2->Closed(); ++round) {
    std::vector<std::int32_t> streams;
    for (int i = 0; i < 50; ++i) streams.push_back(h2->Get(read));
    h2->RunUntil([] { return true; }, 1s);
    for (const auto id : streams) h2->Reset(id);
    h2->RunUntil([] { return true; }, 1s);
  }
  h2->RunUntil([&] { return h2->Closed(); }, 20s);
  EXPECT_TRUE(h2->GoAwayReceived());
  EXPECT_EQ(h2->GoAwayCode(), static_cast<std::uint32_t>(NGHTTP2_ENHANCE_YOUR_CALM));

  EXPECT_EQ(Client().Get(std::string(kAPI) + "/tses").status, 200);
  const auto block = Client().Get(Session(1) + "/readWormStore?offset=0&numblocks=1");
  EXPECT_EQ(block.status, 200);
  EXPECT_EQ(DecodeDataAnswer(block).size(), 512u);
}

// Lock requests waiting on one connection count against the requests it may have in progress;
// the ones beyond wait in the connection, unstarted. Resetting the waiting streams gives that
// room back: the connection serves on, and none of them took the TSE.
TEST_F(HTTP2Test, ResetLockWaitsGiveTheConnectionItsRoomBack) {
  PlugTSE("tse1", WithSerial(kSerial));
  StartService();
  ASSERT_EQ(Lock(kSerial), 1);
  auto h2 = NewHTTP2Client();
  std::vector<std::int32_t> waiting;
  for (int i = 0; i < 40; ++i) waiting.push_back(h2->Get(std::string(kAPI) + "/tse/" + kSerial + "/lock"));
  const auto list = h2->Get(std::string(kAPI) + "/tses");
  const auto waiters = [&] { return Client().Get(std::string(kAPI) + "/status").body; };
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (waiters().find("\"lockWaiters\":32") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    h2->RunUntil([] { return false; }, 50ms);
  }
  ASSERT_NE(waiters().find("\"lockWaiters\":32"), std::string::npos) << waiters();
  EXPECT_FALSE(h2->At(list).closed);

  for (const auto id : waiting) h2->Reset(id);
  const auto& listed = h2->Await(list, 20s);
  EXPECT_EQ(listed.Status(), "200");
  EXPECT_EQ(listed.body, std::string("[\"") + kSerial + "\"]\n");
  EXPECT_EQ(Client().Get(Session(1) + "/unlock").status, 200);
  EXPECT_EQ(Lock(kSerial), 2);
}

}  // namespace
}  // namespace ornika::test
