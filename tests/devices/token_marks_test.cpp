// Session tokens that survive a restart: the counter of a serial number starts above the mark it
// left in the installation folder, the mark moves a reserve ahead, and a damaged or unwritable
// mark is reported without making the TSE unusable.
#include "devices/token_marks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "devices/session_counter.hpp"
#include "support/devices_log_capture.hpp"
#include "support/devices_temp_dir.hpp"

namespace ornika {
namespace {

using test::DevicesLogCapture;
using test::DevicesTempDir;

class TokenMarksTest : public ::testing::Test {
 protected:
  std::shared_ptr<const TokenMarks> Marks() { return std::make_shared<TokenMarks>(dir_.Path(), logs_.Log()); }
  std::string MarkText(const std::string& serial) {
    std::ifstream file(Marks()->PathOf(serial), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
  }

  DevicesTempDir dir_;
  DevicesLogCapture logs_;
};

TEST_F(TokenMarksTest, TokensGoOnAboveTheMarkAfterEachRestart) {
  SessionCounter first(Marks(), "0a1b");
  EXPECT_EQ(first.Current(), 0);
  EXPECT_EQ(first.Next(), 1);
  // Written ahead of use: the next tokens of the reserve need no write.
  EXPECT_EQ(MarkText("0a1b"), std::to_string(kTokenReserve) + "\n");
  for (int i = 2; i <= kTokenReserve; ++i) EXPECT_EQ(first.Next(), i);
  EXPECT_EQ(MarkText("0a1b"), std::to_string(kTokenReserve) + "\n");
  EXPECT_EQ(first.Next(), kTokenReserve + 1);
  EXPECT_EQ(MarkText("0a1b"), std::to_string(2 * kTokenReserve) + "\n");

  // A restart, whenever it comes: above every token the reserve could have handed out.
  SessionCounter second(Marks(), "0a1b");
  EXPECT_EQ(second.Current(), 2 * kTokenReserve);
  EXPECT_EQ(second.Next(), 2 * kTokenReserve + 1);
  // Each serial number has its own mark; no temporary file stays behind.
  SessionCounter other(Marks(), "ff00");
  EXPECT_EQ(other.Next(), 1);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
    files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"session-tokens-0a1b.mark", "session-tokens-ff00.mark"}));
  EXPECT_TRUE(logs_.EntriesFrom("ERROR").empty());
}

TEST_F(TokenMarksTest, ADamagedMarkIsReportedAndCountsAsNone) {
  const std::vector<std::string> damaged = {"", "12x\n", "-5\n", "99999999999\n", "\x01\x02"};
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    logs_.Clear();
    dir_.WriteFile("session-tokens-0a1b.mark", text);
    SessionCounter counter(Marks(), "0a1b");
    EXPECT_EQ(counter.Next(), 1);
    EXPECT_EQ(logs_.CountContaining("Session token mark"), 1);
  }
}

TEST_F(TokenMarksTest, AMarkThatCannotBeWrittenLeavesTheTSEUsableAndIsReported) {
  const auto marks = std::make_shared<TokenMarks>(dir_.At("missing/folder"), logs_.Log());
  SessionCounter counter(marks, "0a1b");
  EXPECT_EQ(counter.Next(), 1);
  EXPECT_EQ(counter.Next(), 2);  // tried again with each token until it is written
  EXPECT_EQ(logs_.CountContaining("Session token mark of TSE 0a1b not written"), 2);
}

TEST_F(TokenMarksTest, ASerialNumberThatIsNoPlainNameNamesNoFileOutsideTheFolder) {
  const auto marks = Marks();
  for (const std::string& serial : std::vector<std::string>{"../../etc/x", "A/B", std::string("a\0b", 3)}) {
    SCOPED_TRACE(serial);
    const std::filesystem::path path = marks->PathOf(serial);
    EXPECT_EQ(path.parent_path(), std::filesystem::path(dir_.Path()));
    EXPECT_EQ(path.filename().string().find('/'), std::string::npos);
  }
  EXPECT_NE(marks->PathOf("A/B"), marks->PathOf("a/b"));
}

}  // namespace
}  // namespace ornika
