// The access layer over the real simulated TSE library: one TSE answering every operation.
#include "worm/tse_context.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "support/memory_log_output.hpp"
#include "support/sim_tse_folder.hpp"
#include "worm/error.hpp"

namespace ornika {
namespace {

using ::testing::Contains;

// Exercises a context from NewWormContext against a folder set up by SimTseFolder, first for the
// values that come back, then for errors. Each test opens a context, works through a reference to
// the object behind the returned pointer and ends with Free. The second test changes the folder
// while the context is open, so its steps depend on their order. Expected failures go through one
// helper that compares kind, message and library code; its ASSERT leaves only the helper, so the
// calling test runs on.
template <class T>
void ExpectWormError(const Result<T>& outcome, const std::string& msg, std::int32_t code) {
  ASSERT_FALSE(outcome) << "no error";
  EXPECT_EQ(outcome.error().Kind(), ErrorKind::TSELibrary);
  EXPECT_EQ(outcome.error().Message(), msg);
  EXPECT_EQ(outcome.error().LibraryCode(), code);
}

class WormContextOverSimulatorTest : public ::testing::Test {
 protected:
  std::shared_ptr<test::MemoryLogOutput> log_ = std::make_shared<test::MemoryLogOutput>();
  Logger logger_ = test::NewMemoryLogger(Level::Debug, log_);
};

TEST_F(WormContextOverSimulatorTest, ASimulatedTseAnswersEveryOperation) {
  const test::SimTseFolder tse(R"({"serialNumber": "01AB", "customizationIdentifier": "NEBK",
                                   "developmentFirmware": 2, "certificateExpirationDate": 0})");
  auto opened = NewWormContext(tse.Path(), logger_);
  ASSERT_TRUE(opened.has_value()) << opened.error().Text();
  TSEContext& context = **opened;

  EXPECT_EQ(context.GetMountpoint(), tse.Path());
  // The folder was described with "01AB"; the context answers in lower case.
  EXPECT_EQ(*context.GetSerialNumber(), "01ab");
  EXPECT_EQ(*context.CustomizationIdentifier(), "NEBK");
  EXPECT_EQ(*context.IsDevelopmentFirmware(), true);
  // An expiration date of 0 is the epoch, which a default-constructed time point also stands for.
  EXPECT_EQ(*context.CertificateExpirationDate(), std::chrono::system_clock::time_point{});
  EXPECT_EQ(context.ReadInfo()->size(), 512U);
  EXPECT_TRUE(context.KeepAliveConfigure(30));
  EXPECT_EQ(*context.SendCommand({1, 2, 3}), (Bytes{1, 2, 3}));

  // 513 bytes are written as two blocks, the second extended with zeros.
  ASSERT_TRUE(context.WriteWormStore(Bytes(513, 7), 1024));
  // Bytes 0 to 512 are 7 and bytes 513 to 1023 are 0, so the second block holds one 7 and 511
  // zeros.
  Bytes want(1024, 0);
  std::fill_n(want.begin(), 513, 7);
  EXPECT_EQ(*context.ReadWormStore(1024, 2), want);
  // The write began at offset 1024, so the two blocks before it must still read as zeros.
  EXPECT_EQ(*context.ReadWormStore(0, 2), Bytes(1024, 0));

  // A negative offset reaches the simulator widened with its sign, far outside its store.
  ExpectWormError(context.ReadWormStore(-512, 1), "Read worm store failed", 1);
  ExpectWormError(context.WriteWormStore({1}, -1), "Write worm store failed", 1);

  context.Free();
  EXPECT_EQ(context.GetMountpoint(), tse.Path());
  EXPECT_EQ(GetLibraryVersion(), "Ornika TSE simulator 1.0.0");
}

TEST_F(WormContextOverSimulatorTest, LibraryFailuresArriveAsWormErrors) {
  const test::SimTseFolder tse;
  auto opened = NewWormContext(tse.Path(), logger_);
  ASSERT_TRUE(opened.has_value());
  TSEContext& context = **opened;

  // Written after the context was opened, so the failure strikes a context that is already in use.
  tse.WriteControl(R"({"fail": {"sendCommandWithLength": -2}})");
  ExpectWormError(context.SendCommand({1}), "Send command with length failed", -2);

  // A response length beyond the buffer is cut to the buffer, with an error line.
  tse.WriteControl(R"({"responseLength": 600})");
  // The command succeeds again under the new control text. Two bytes go out and 512 come back: the
  // two sent, then 510 zeros.
  const auto cut = context.SendCommand({1, 2});
  ASSERT_TRUE(cut.has_value());
  Bytes want(512, 0);
  want[0] = 1;
  want[1] = 2;
  EXPECT_EQ(*cut, want);

  // With the control file gone, the errors below come from the missing info file alone.
  tse.RemoveControl();
  tse.RemoveInfo();  // unplugged
  ExpectWormError(context.GetSerialNumber(), "Worm info read failed", WormErrorIO);
  ExpectWormError(context.SendCommand({1}), "Send command with length failed", WormErrorIO);
  context.Free();

  // Here opening itself fails, so there is no context to free.
  const auto missing = NewWormContext(tse.File("no-such-folder"), logger_);
  ASSERT_FALSE(missing.has_value());
  ExpectWormError(missing, "Worm init failed", WormErrorIO);
  EXPECT_THAT(test::Messages(*log_, /*callerField=*/true), Contains("Worm init failed, error: 3"));
}

}  // namespace
}  // namespace ornika
