// An opened simulated TSE reads its control file again only when the file changed; these tests
// give the file a settled modification time (an hour ago) so that the unchanged case is cached.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "sim/sim_test_util.hpp"
#include "support/sim_tse_folder.hpp"
#include "worm_library.h"

namespace ornika::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFailWith5 = R"({"fail": {"worm_keepalive_configure": 5}})";
constexpr const char* kFailWith6 = R"({"fail": {"worm_keepalive_configure": 6}})";  // same size

void SetModified(const std::string& path, fs::file_time_type when) { fs::last_write_time(path, when); }

TEST(SimulatorControlChangeTest, ASettledFileIsReadAgainOnlyWhenItsStampChanges) {
  struct Case {
    const char* name;
    std::function<void(const SimTseFolder&, fs::file_time_type)> rewrite;
    worm_result expected;
  };
  const Case cases[] = {
      {"same content size, time and file: the earlier reading holds",
       [](const SimTseFolder& tse, fs::file_time_type old) {
         tse.WriteControl(kFailWith6);
         SetModified(tse.File("SIM_CONTROL.json"), old);
       },
       5},
      {"size differs",
       [](const SimTseFolder& tse, fs::file_time_type old) {
         tse.WriteControl(R"({"fail": {"worm_keepalive_configure": 66}})");
         SetModified(tse.File("SIM_CONTROL.json"), old);
       },
       66},
      {"time differs by a nanosecond",
       [](const SimTseFolder& tse, fs::file_time_type old) {
         tse.WriteControl(kFailWith6);
         SetModified(tse.File("SIM_CONTROL.json"), old + std::chrono::nanoseconds(1));
       },
       6},
      {"another file renamed into its place",
       [](const SimTseFolder& tse, fs::file_time_type old) {
         const auto fresh = tse.File("control.new");
         WriteTestFile(fresh, kFailWith6);
         SetModified(fresh, old);
         fs::rename(fresh, tse.File("SIM_CONTROL.json"));
       },
       6},
      {"file removed", [](const SimTseFolder& tse, fs::file_time_type) { tse.RemoveControl(); }, WORM_ERROR_NOERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SimTseFolder tse;
    tse.WriteControl(kFailWith5);
    const auto old = fs::last_write_time(tse.File("SIM_CONTROL.json")) - std::chrono::hours(1);
    SetModified(tse.File("SIM_CONTROL.json"), old);
    const OpenedTse opened(tse.Path());
    ASSERT_EQ(opened.InitResult(), WORM_ERROR_NOERROR);
    ASSERT_EQ(worm_keepalive_configure(opened.Get(), 10), 5U);
    c.rewrite(tse, old);
    EXPECT_EQ(worm_keepalive_configure(opened.Get(), 10), c.expected);
  }
}

// A file just written may be rewritten within the same tick of the file clock with the same
// size: until it has settled, every call reads it.
TEST(SimulatorControlChangeTest, AFreshFileIsReadAtEveryCall) {
  const SimTseFolder tse;
  tse.WriteControl(kFailWith5);
  const OpenedTse opened(tse.Path());
  ASSERT_EQ(opened.InitResult(), WORM_ERROR_NOERROR);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const bool even = round % 2 == 0;
    tse.WriteControl(even ? kFailWith6 : kFailWith5);
    EXPECT_EQ(worm_keepalive_configure(opened.Get(), 10), even ? 6U : 5U);
  }
}

}  // namespace
}  // namespace ornika::test
