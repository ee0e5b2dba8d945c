/*
 * Checks the list search helpers and FileExists, the latter against real entries in a temporary
 * folder.
 */
#include "common/utils.hpp"

#include <gtest/gtest.h>

#include "support/startup_temp_dir.hpp"

namespace ornika {
namespace {

TEST(UtilsTest, IndexOfFindsTheFirstExactMatch) {
  struct Case {
    std::vector<std::string> slice;
    std::string val;
    int position;
    bool found;
  };
  // Of the two "NEBK" at 1 and 3 the first counts. Other case or a mere prefix is no match, and no
  // match gives -1 with false.
  const Case cases[] = {
      {{"KL47", "NEBK", "HOLM", "NEBK"}, "NEBK", 1, true},
      {{"NEBK"}, "NEBK", 0, true},
      {{"KL47", "NEBK"}, "nebk", -1, false},
      {{"KL47", "NEBK"}, "NEB", -1, false},
      {{}, "NEBK", -1, false},
      {{"", "x"}, "", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.val);
    const auto [position, found] = IndexOf(c.slice, c.val);
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(ContainsString(c.slice, c.val), c.found);
  }
}

TEST(UtilsTest, FileExistsWhenTheStatusCanBeRead) {
  test::TempDir dir;
  test::WriteFileBytes(dir.Path() / "file", "x");
  // The link itself is there but its target is not. The status is that of the target, so
  // FileExists must say false.
  std::filesystem::create_symlink(dir.Path() / "gone", dir.Path() / "dangling");
  struct Case {
    std::string path;
    bool exists;
  };
  const Case cases[] = {
      {dir.Path().string(), true},   {dir.File("file"), true},
      {dir.File("missing"), false},  {dir.File("file") + "/below", false},  // status cannot be read: not a directory
      {dir.File("dangling"), false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileExists(c.path), c.exists);
  }
}

}  // namespace
}  // namespace ornika
