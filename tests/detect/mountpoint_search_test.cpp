/*
 * Checks how TSE folders are found: a mount root is listed into candidate paths, and the search
 * keeps those that hold the marker file. Listing and searching run on real temporary folders with
 * links and plain files, while path joining, drive letters and the marker path are checked as
 * plain string results.
 */
#include "detect/tse_detect.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/devices_temp_dir.hpp"

namespace ornika {
namespace {

using test::DevicesTempDir;
using Paths = std::vector<std::string>;

TEST(MountpointSearchTest, LinuxCandidatesAreTheSubFoldersInByteOrder) {
  DevicesTempDir root;
  // Chosen so that byte order differs from a dictionary's: the dot (0x2E) comes before B (0x42), B
  // before a (0x61), and bytes from 0xC3 after all ASCII.
  for (const char* folder : {"b", "a", "B", "\xC3\xA9t\xC3\xA9", ".hidden", "a b"}) root.MakeFolder(folder);
  root.MakeFolder("a/nested");
  root.WriteFile("plain-file");
  root.Symlink(root.At("b"), "link-to-folder");
  // The target b is relative to the link's own folder, not to the working directory of the test.
  root.Symlink("b", "relative-link");
  // Links count by their target: this one and the dangling one must not show up, the two links to
  // folders must.
  root.Symlink(root.At("plain-file"), "link-to-file");
  root.Symlink(root.At("gone"), "dangling");

  const Paths want = {
      root.At(".hidden"),
      root.At("B"),
      root.At("a"),
      root.At("a b"),
      root.At("b"),
      root.At("link-to-folder"),
      root.At("relative-link"),
      root.At("\xC3\xA9t\xC3\xA9"),
  };
  for (const std::string& given : {root.Path(), root.Path() + "/", root.Path() + "///"}) {
    SCOPED_TRACE(given);
    const auto candidates = mountpointToTSEPaths(given);
    ASSERT_TRUE(candidates.has_value()) << candidates.error().Text();
    EXPECT_EQ(*candidates, want);
  }
}

TEST(MountpointSearchTest, EmptyRootHasNoCandidatesAndAnUnlistableRootIsAnError) {
  DevicesTempDir root;
  // A root that can be listed but is empty gives a value, not an error; callers rely on this to
  // tell no TSEs from a failed search.
  EXPECT_EQ(mountpointToTSEPaths(root.Path()).value(), Paths{});
  root.WriteFile("file");
  for (const std::string& bad : {root.At("missing"), root.At("file"), std::string()}) {
    SCOPED_TRACE(bad);
    const auto candidates = mountpointToTSEPaths(bad);
    ASSERT_FALSE(candidates.has_value());
    EXPECT_NE(candidates.error().Text().find(bad), std::string::npos);
    EXPECT_FALSE(searchForTSEs(bad).has_value());
  }
}

TEST(MountpointSearchTest, JoiningTheRootAndANameUsesExactlyOneSlash) {
  struct Case {
    std::string root, name, want;
  };
  const Case cases[] = {
      {"/media/ornika", "tse1", "/media/ornika/tse1"},
      {"/media/ornika/", "tse1", "/media/ornika/tse1"},
      {"/media/ornika//", "tse1", "/media/ornika/tse1"},
      {"/", "tse1", "/tse1"},
      {"relative", "x", "relative/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    EXPECT_EQ(joinMountRoot(c.root, c.name), c.want);
  }
}

TEST(MountpointSearchTest, WindowsCandidatesAreTheTwentySixDriveLetters) {
  const Paths drives = mountpointToTSEPathsWindows();
  ASSERT_EQ(drives.size(), 26U);
  for (std::size_t i = 0; i < drives.size(); ++i) {
    // Two characters, from A: for index 0 to Z: for index 25, without a backslash.
    const std::string want{static_cast<char>('A' + i), ':'};
    EXPECT_EQ(drives[i], want);
  }
}

TEST(MountpointSearchTest, MarkerPathTakesThePlatformsSeparator) {
  // The platform is an argument, so the Windows form can be checked on any system.
  EXPECT_EQ(markerFilePath("E:", "windows"), "E:\\TSE_INFO.DAT");
  EXPECT_EQ(markerFilePath("/media/ornika/tse1", "linux"), "/media/ornika/tse1/TSE_INFO.DAT");
}

TEST(MountpointSearchTest, SearchKeepsTheFoldersWithAMarkerAtTheirTopLevel) {
  DevicesTempDir root;
  root.WriteFile("c/TSE_INFO.DAT");
  root.MakeFolder("a/TSE_INFO.DAT");       // a folder named like the marker counts too
  root.MakeFolder("b");                    // no marker
  root.WriteFile("d/inner/TSE_INFO.DAT");  // not at the top level
  root.WriteFile("e/tse_info.dat");        // letter case matters on Linux
  root.WriteFile("TSE_INFO.DAT");          // the root itself is no candidate
  EXPECT_TRUE(deviceIsATSE(root.At("c")));
  EXPECT_FALSE(deviceIsATSE(root.At("b")));
  const auto found = searchForTSEs(root.Path() + "/");
  ASSERT_TRUE(found.has_value());
  // In the order of the candidates, a before c, although c was created first.
  EXPECT_EQ(*found, (Paths{root.At("a"), root.At("c")}));
}

}  // namespace
}  // namespace ornika
