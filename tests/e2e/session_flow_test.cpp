// A whole POS session against the real binary, and the answers of the session endpoints.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/service_fixture.hpp"

namespace ornika::test {
namespace {

constexpr const char* kSerial = "5fa1c0de0042d00d";

std::string InfoBlock() {
  std::string block(512, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + 3);
  return block;
}

std::string Session(const std::string& serial, int token) {
  return std::string(kAPI) + "/tse/" + serial + "/" + std::to_string(token);
}

class SessionFlowTest : public ServiceTest {};

TEST_F(SessionFlowTest, WholeSessionListLockCommandInfoStoreUnlock) {
  SimulatedTSE& tse = PlugTSE("tse1", [] {
    SimTSEOptions options = WithSerial(kSerial);
    options.infoBase64 = ToBase64(InfoBlock());
    return options;
  }());
  StartService();
  // The banner shows the one configured address.
  ExpectLogLine("\thttps://127.0.0.1:" + std::to_string(Installation().Port()), kLogWait);
  ExpectLogLine(std::string("TSE added, Serial Number: ") + kSerial + ", Path: " + tse.Folder(), kLogWait);

  auto list = Client().Get(std::string(kAPI) + "/tses");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.Header("Content-Type"), "application/json");
  EXPECT_EQ(list.body, std::string("[\"") + kSerial + "\"]\n");

  // Serial numbers are accepted in either letter case.
  const auto lock = Client().Get(std::string(kAPI) + "/tse/5FA1C0DE0042D00D/lock");
  EXPECT_EQ(lock.status, 200);
  EXPECT_EQ(lock.Header("Content-Type"), "application/json");
  EXPECT_EQ(lock.body, "{\"data\":1}\n");
  const std::string session = Session(kSerial, 1);

  const std::string command = std::string("\x01\x02\x00\xff", 4) + "sign this";
  EXPECT_EQ(DecodeDataAnswer(Client().Post(session + "/sendCommand", DataBody(command))), command);

  EXPECT_EQ(DecodeDataAnswer(Client().Get(session + "/readInfo")), InfoBlock());

  // One byte written at block 1 fills the block with zeros; reading two blocks returns 1024 bytes.
  const auto write = Client().Post(session + "/writeWormStore?offset=512", DataBody("Z"));
  EXPECT_EQ(write.status, 200);
  EXPECT_EQ(write.body, "");
  EXPECT_EQ(write.Header("Content-Type"), "application/json");
  std::string expected(1024, '\0');
  expected[512] = 'Z';
  EXPECT_EQ(DecodeDataAnswer(Client().Get(session + "/readWormStore?offset=0&numblocks=2")), expected);

  const auto unlock = Client().Get(session + "/unlock");
  EXPECT_EQ(unlock.status, 200);
  EXPECT_EQ(unlock.body, "");

  // The next session gets the next token and finds the store as the last one left it.
  EXPECT_EQ(Lock(kSerial), 2);
  const std::string second = Session(kSerial, 2);
  const std::string record(700, 'r');
  EXPECT_EQ(Client().Post(second + "/writeWormStore?offset=1024", DataBody(record)).status, 200);
  std::string stored = DecodeDataAnswer(Client().Get(second + "/readWormStore?offset=512&numblocks=3"));
  std::string expectedStore(1536, '\0');
  expectedStore[0] = 'Z';
  expectedStore.replace(512, record.size(), record);
  EXPECT_EQ(stored, expectedStore);
  EXPECT_EQ(Client().Get(second + "/unlock").status, 200);

  // Every line also went to the log file in the installation folder.
  std::ifstream logFile(Installation().LogPath());
  std::stringstream logText;
  logText << logFile.rdbuf();
  EXPECT_NE(logText.str().find(std::string("TSE added, Serial Number: ") + kSerial), std::string::npos);
  EXPECT_NE(logText.str().find("Device 5FA1C0DE0042D00D released with token: 2"), std::string::npos);
}

TEST_F(SessionFlowTest, TokenCheckAnswersAndUnlocksQuietAnswers) {
  PlugTSE("tse1", WithSerial(kSerial));
  StartService();
  const std::string tse = std::string(kAPI) + "/tse/" + kSerial;

  struct Case {
    const char* name;
    std::string target;
    int status;
    std::string body;
    std::string logLine;  // a line the request must have logged ("" for none to check)
  };
  auto check = [this](const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const std::size_t mark = Service().LineCount();
      const auto answer = Client().Get(c.target);
      EXPECT_EQ(answer.status, c.status);
      EXPECT_EQ(answer.body, c.body);
      if (answer.status == 404 && !c.body.empty()) {
        EXPECT_EQ(answer.Header("Content-Type"), "text/plain; charset=utf-8");
      }
      if (!c.logLine.empty()) ExpectLogLine(c.logLine, kLogWait, mark);
    }
  };

  // Never locked: the token is 0, so "0" and text that is no number meet an unlocked TSE.
  check({
      {"unknown TSE", std::string(kAPI) + "/tse/0badc0de/1/readInfo", 404, "TSE not found\n",
       "TSE not found, requested serialNumber: 0badc0de"},
      {"unknown TSE on lock, as sent", std::string(kAPI) + "/tse/0BADC0DE/lock", 404, "TSE not found\n",
       "TSE not found, requested serialNumber: 0BADC0DE"},
      {"unknown TSE on unlock", std::string(kAPI) + "/tse/0badc0de/1/unlock", 404, "TSE not found\n", ""},
      {"token 0 before any lock", tse + "/0/readInfo", 404, "TSE is not locked\n",
       "The provided token: 0, is no longer valid. The TSE is not locked"},
      {"a token that is no number counts as 0", tse + "/abc/readInfo", 404, "TSE is not locked\n",
       "The provided token: abc, is no longer valid. The TSE is not locked"},
      {"a wrong token", tse + "/5/readInfo", 404, "Session token not valid\n",
       "Tried to access TSE \"5fa1c0de0042d00d\" with invalid session token \"5\". Valid token is: \"0\""},
      {"an unknown action", tse + "/1/frobnicate", 404, "\n", ""},
      {"sendCommand with GET", tse + "/1/sendCommand", 404, "\n", ""},
      {"no action", tse + "/1", 404, "\n", ""},
  });

  EXPECT_EQ(Lock(kSerial), 1);
  check({
      {"the session's token with leading zeros", tse + "/0001/readWormStore?offset=0&numblocks=1", 200,
       "{\"data\":\"" + ToBase64(std::string(512, '\0')) + "\"}\n", ""},
      {"the session's token with a plus sign", tse + "/+1/readWormStore?offset=0&numblocks=1", 200,
       "{\"data\":\"" + ToBase64(std::string(512, '\0')) + "\"}\n", ""},
      {"another token while locked", tse + "/2/readInfo", 404, "Session token not valid\n",
       "Tried to access TSE \"5fa1c0de0042d00d\" with invalid session token \"2\". Valid token is: \"1\""},
      // Unlock with a wrong token answers quietly and leaves the session as it is.
      {"unlock with a wrong token", tse + "/7/unlock", 200, "",
       "Tried to access TSE \"5fa1c0de0042d00d\" with invalid session token \"7\". Valid token is: \"1\""},
      {"the session goes on", tse + "/1/readWormStore?offset=0&numblocks=1", 200,
       "{\"data\":\"" + ToBase64(std::string(512, '\0')) + "\"}\n", ""},
      {"unlock", tse + "/1/unlock", 200, "", "Device 5FA1C0DE0042D00D released with token: 1"},
      {"unlock again answers quietly", tse + "/1/unlock", 200, "",
       "The provided token: 1, is no longer valid. The TSE is not locked"},
      {"the ended session's token", tse + "/1/readInfo", 404, "TSE is not locked\n", ""},
      {"an older token", tse + "/0/readInfo", 404, "Session token not valid\n", ""},
  });
  EXPECT_EQ(Lock(kSerial), 2);
}

TEST_F(SessionFlowTest, ClientTextInLogLinesCannotForgeLines) {
  PlugTSE("tse1", WithSerial(kSerial));
  StartService();
  const std::string forged = "2026-01-01 00:00:00.000\tINFO\tforged";
  const auto mark = Service().LineCount();
  // A line feed and tabs, percent-encoded in the path, arrive decoded in the serial number and
  // the token. Before the first lock a token that is no number meets an unlocked TSE; after it,
  // a wrong token.
  const std::string tse = std::string(kAPI) + "/tse/";
  const std::string injected = "%0A2026-01-01%2000:00:00.000%09INFO%09forged";
  EXPECT_EQ(Client().Get(tse + "x" + injected + "/lock").status, 404);
  EXPECT_EQ(Client().Get(tse + kSerial + "/1" + injected + "/unlock").status, 200);
  EXPECT_EQ(Lock(kSerial), 1);
  EXPECT_EQ(Client().Get(tse + kSerial + "/9" + injected + "/readInfo").status, 404);
  ExpectLogLine("TSE not found, requested serialNumber: x", kLogWait, mark);
  ExpectLogLine("Tried to access TSE", kLogWait, mark);
  ExpectLogLine("The provided token: ", kLogWait, mark);
  for (const auto& line : Service().Lines()) EXPECT_FALSE(line.starts_with(forged)) << line;
}

TEST_F(SessionFlowTest, RequestsWithoutTheRightCredentialsAreRefused) {
  PlugTSE("tse1", WithSerial(kSerial));
  StartService();
  auto anonymous = NewClient();
  anonymous->ClearBasicAuth();
  auto wrong = NewClient();
  wrong->SetBasicAuth("ornika", "000000");
  for (HTTPSClient* client : {anonymous.get(), wrong.get()}) {
    const auto answer = client->Get(std::string(kAPI) + "/tse/" + kSerial + "/lock");
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.Header("WWW-Authenticate"), "Basic realm=Restricted");
    EXPECT_EQ(answer.body, "Unauthorized\n");
  }
  // Nothing was locked by the refused requests.
  EXPECT_EQ(Lock(kSerial), 1);
}

}  // namespace
}  // namespace ornika::test
