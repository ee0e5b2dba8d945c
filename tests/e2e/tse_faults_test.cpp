// Failures of the TSE itself: the library's codes reach the client, and an input/output failure
// makes the detection loop replace the TSE with a fresh device, whose tokens go on counting.
#include <gtest/gtest.h>

#include "e2e/service_fixture.hpp"

namespace ornika::test {
namespace {

constexpr const char* kSerial = "fa017001";

class TSEFaultsTest : public ServiceTest {};

TEST_F(TSEFaultsTest, LibraryErrorCodesReachTheClientAndTheSessionGoesOn) {
  SimulatedTSE& tse = PlugTSE("tse1", WithSerial(kSerial));
  StartService();
  ASSERT_EQ(Lock(kSerial), 1);
  const std::string session = std::string(kAPI) + "/tse/" + kSerial + "/1";

  struct Case {
    const char* function;
    std::uint64_t code;  // as the library returns it: an unsigned 32-bit result
    const char* method;
    std::string target;
    std::string body;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"sendCommandWithLength", 7, "POST", "/sendCommand", DataBody("cmd"), "{\"error\":7}\n"},
      {"readWormStore", 4294967294u, "GET", "/readWormStore?offset=0&numblocks=1", "", "{\"error\":-2}\n"},
      {"writeWormStore", 5, "POST", "/writeWormStore?offset=0", DataBody("w"), "{\"error\":5}\n"},
      {"worm_info_read", 9, "GET", "/readInfo", "", "{\"error\":9}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    tse.SetControl({{"fail", {{c.function, c.code}}}});
    const auto answer = Client().Request(c.method, session + c.target, c.body);
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, c.answer);
    EXPECT_EQ(answer.Header("Content-Type"), "text/plain; charset=utf-8");
  }
  tse.SetControl(nlohmann::json::object());
  EXPECT_EQ(DecodeDataAnswer(Client().Post(session + "/sendCommand", DataBody("ok"))), "ok");
}

TEST_F(TSEFaultsTest, InputOutputFailureReplacesTheTSEAndItsOldTokensNeverComeBack) {
  SimulatedTSE& tse = PlugTSE("tse1", WithSerial(kSerial));
  StartService();
  const std::string tsePath = std::string(kAPI) + "/tse/" + kSerial;
  ASSERT_EQ(Lock(kSerial), 1);
  EXPECT_EQ(Client().Get(tsePath + "/1/unlock").status, 200);
  ASSERT_EQ(Lock(kSerial), 2);

  tse.SetControl({{"fail", {{"sendCommandWithLength", 3}}}});
  const std::size_t mark = Service().LineCount();
  const auto failed = Client().Post(tsePath + "/2/sendCommand", DataBody("cmd"));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "{\"error\":3}\n");

  // The next detection pass removes the not-responding TSE and, its folder still being there,
  // admits it again in the same pass as a new device.
  const std::size_t warning =
      ExpectLogLine(std::string("Removing not-responding TSE ") + kSerial + " at mountpoint \"" + tse.Folder() + "\"",
                    kDetectionWait, mark);
  const std::size_t removed = ExpectLogLine(
      std::string("TSE removed, Serial Number: ") + kSerial + ", Path: " + tse.Folder(), kLogWait, warning);
  ExpectLogLine(std::string("TSE added, Serial Number: ") + kSerial + ", Path: " + tse.Folder(), kLogWait, removed);

  // The new device goes on counting: client A's token names a session that is over, and the next
  // lock (client X) gets a token that A never held.
  EXPECT_EQ(Client().Get(tsePath + "/2/readInfo").body, "TSE is not locked\n");
  tse.SetControl(nlohmann::json::object());
  ASSERT_EQ(Lock(kSerial), 3);
  // A's late requests are refused and leave X's session untouched.
  EXPECT_EQ(Client().Post(tsePath + "/2/sendCommand", DataBody("late")).body, "Session token not valid\n");
  EXPECT_EQ(Client().Get(tsePath + "/2/unlock").status, 200);
  EXPECT_EQ(DecodeDataAnswer(Client().Post(tsePath + "/3/sendCommand", DataBody("again"))), "again");
  EXPECT_EQ(Client().Get(tsePath + "/3/unlock").status, 200);
  EXPECT_EQ(Client().Get(tsePath + "/3/readInfo").body, "TSE is not locked\n");
}

}  // namespace
}  // namespace ornika::test
