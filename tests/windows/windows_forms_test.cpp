// The Windows forms in the Windows runtime itself (built only for Windows, run under Wine): the
// configuration file and the log file with their exact bytes, backslash paths, gzip backups, the
// drive letters as mount points, and the service host started from a console.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/service_host.hpp"
#include "config/configuration.hpp"
#include "config/constants.hpp"
#include "detect/tse_detect.hpp"
#include "logging/rotating_file.hpp"
#include "platform/file_system.hpp"
#include "support/startup_temp_dir.hpp"

namespace ornika {
namespace {

using test::TempDir;

// The folder as Windows writes it, with backslashes.
std::string WindowsPath(const TempDir& dir) {
  std::string path = dir.Path().string();
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// Unpacks in one call into a buffer of 1 MiB. Damaged, cut off or larger content yields a marker
// text instead of partial data, so a comparison with the expected bytes fails visibly.
std::string Gunzip(const std::string& compressed) {
  z_stream stream{};
  // 15 is the largest window size, and adding 16 makes zlib expect a gzip header and trailer
  // instead of its own format.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return "<no inflate>";
  std::string out(1 << 20, '\0');
  // The cast is needed because zlib's input pointer is not const by default; inflate only reads
  // from it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&stream, Z_FINISH);
  // Cuts the buffer to the bytes produced, or the unused zeros would be part of the result.
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return result == Z_STREAM_END ? out : "<not a whole gzip stream>";
}

TEST(WindowsFormsTest, InstallationFilesUseBackslashes) {
  EXPECT_EQ(GetAppInstallationPath("Quandel", "windows", ""), "C:\\Quandel\\Ornika");
  EXPECT_EQ(InstallationFilePath("C:\\Quandel\\Ornika", kConfigFileName, "windows"),
            "C:\\Quandel\\Ornika\\ornikaConfig.txt");
  // The checks above name the system as an argument; this one asks the platform the test runs on.
  EXPECT_EQ(platform::PathSeparator(), '\\');
}

TEST(WindowsFormsTest, FirstStartWritesOnlyTheTokenWithLineFeedsAndTheSecondReadsItBack) {
  const TempDir dir;
  const std::string path = InstallationFilePath(WindowsPath(dir), kConfigFileName, "windows");
  const Configuration first = ReadConfig(path, "windows");
  const std::string bytes = test::ReadFileBytes(path);
  // Pins the exact layout: four spaces of indentation, bare line feeds and none after the closing
  // brace. The token is taken from the result because it is not known beforehand.
  EXPECT_EQ(bytes, "{\n    \"apiToken\": \"" + first.APIToken + "\"\n}");
  // A stream opened in text mode on Windows would have written a carriage return before each line
  // feed.
  EXPECT_EQ(bytes.find('\r'), std::string::npos);
  const Configuration second = ReadConfig(path, "windows");
  EXPECT_EQ(second.APIToken, first.APIToken);
  // The file holds only the token, so these values are defaults filled in while reading.
  EXPECT_EQ(second.IPAddress, "0.0.0.0");
  EXPECT_EQ(second.Port, "4433");
  EXPECT_EQ(second.LogLevel, "info");
  EXPECT_EQ(test::ReadFileBytes(path), bytes);  // never rewritten
}

TEST(WindowsFormsTest, AConfigurationWithCarriageReturnsIsRead) {
  const TempDir dir;
  const std::string path = InstallationFilePath(WindowsPath(dir), kConfigFileName, "windows");
  // Port is set to a value other than the default 4433, so the check below shows that the member
  // was really read from the file.
  test::WriteFileBytes(path, "{\r\n    \"apiToken\": \"012345\",\r\n    \"Port\": \"4444\"\r\n}\r\n");
  const Configuration c = ReadConfig(path, "windows");
  EXPECT_EQ(c.APIToken, "012345");
  EXPECT_EQ(c.Port, "4444");
}

TEST(WindowsFormsTest, TheLogRotatesIntoAGzipBackupWithLinesEndingInLineFeedsOnly) {
  const TempDir dir;
  const std::string log = WindowsPath(dir) + "\\logs\\log.txt";  // the folder is made on the way
  {
    RotatingFileWriter writer(RotatingFileSettings{log, 64, 1, true, {}});
    // The byte 0x1A ends input for Windows streams in text mode, so finding it again in the backup
    // shows that it passed through as plain data. The entry is 25 bytes long.
    const std::string first = "first line\twith a \x1A byte\n";
    ASSERT_TRUE(writer.Write(first).has_value());
    // These 41 bytes after the first 25 make 66, more than the 64 in the settings, so the first
    // entry moves to a backup and this one starts a new file.
    ASSERT_TRUE(writer.Write(std::string(40, 'x') + "\n").has_value());  // rotates
    // The folder is examined only after the cleanup has finished, otherwise the listing would race
    // with it.
    writer.WaitForCleanupForTesting();
    EXPECT_EQ(test::ReadFileBytes(log), std::string(40, 'x') + "\n");
    const auto names = platform::ListFolder(WindowsPath(dir) + "\\logs");
    ASSERT_TRUE(names.has_value());
    // The current log and one backup; an uncompressed copy left beside the gzip file would make
    // three.
    ASSERT_EQ(names->size(), 2u);
    const auto backup = std::find_if(names->begin(), names->end(), [](const std::string& n) {
      return n.starts_with("log-") && n.ends_with(".txt.gz");
    });
    // Has to be fatal, since the next line dereferences the iterator.
    ASSERT_NE(backup, names->end());
    EXPECT_EQ(Gunzip(test::ReadFileBytes(WindowsPath(dir) + "\\logs\\" + *backup)), first);
  }
}

// A drive letter mapped to a folder, removed again at the end.
class MappedDrive {
 public:
  // The device name is the letter and a colon without a backslash, as DefineDosDeviceW requires. A
  // failure is kept in mapped_ rather than thrown, so the test can skip.
  MappedDrive(wchar_t letter, const std::wstring& target) : name_{letter, L':', L'\0'} {
    mapped_ = ::DefineDosDeviceW(0, name_, target.c_str()) != 0;
  }
  ~MappedDrive() {
    // Only a mapping made here is removed, so a failed attempt does not touch a letter that was
    // already in use.
    if (mapped_) ::DefineDosDeviceW(DDD_REMOVE_DEFINITION, name_, nullptr);
  }
  // A copy would remove the same mapping a second time.
  MappedDrive(const MappedDrive&) = delete;
  MappedDrive& operator=(const MappedDrive&) = delete;
  [[nodiscard]] bool Mapped() const { return mapped_; }

 private:
  wchar_t name_[3];
  bool mapped_ = false;
};

TEST(WindowsFormsTest, ADriveLetterWithTheMarkerIsFoundAndLeavesWhenUnmapped) {
  const TempDir dir;
  // The marker file is empty: its presence is enough for the folder to be found.
  test::WriteFileBytes(dir.Path() / "TSE_INFO.DAT", "");
  {
    // The enclosing block ends the mapping before the second search below.
    const MappedDrive drive(L'Q', dir.Path().wstring());
    // Wine takes its drive letters from the prefix's dosdevices folder only: there the
    // end-to-end test maps one.
    if (!drive.Mapped() || !platform::StatusOf("Q:\\").has_value()) {
      // Skipping returns from the test, and the destructors still remove the mapping and the
      // folder.
      GTEST_SKIP() << "a drive letter cannot be mapped from here";
    }
    const auto found = searchForTSEs("");
    ASSERT_TRUE(found.has_value());
    // The search reports the drive without the trailing backslash that the status query above
    // uses.
    EXPECT_NE(std::find(found->begin(), found->end(), "Q:"), found->end());
    EXPECT_TRUE(deviceIsATSE("Q:"));
  }
  const auto found = searchForTSEs("");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(std::find(found->begin(), found->end(), "Q:"), found->end());
}

TEST(WindowsFormsTest, FromAConsoleTheServiceRunsOnTheCallingThreadWithItsConsole) {
  // The two return values tell the cases apart: 7 shows both that the callback was given true and
  // that its result is passed back as the status.
  const int status = RunServiceHost([](bool withConsole) { return withConsole ? 7 : 8; });
  EXPECT_EQ(status, 7);
}

}  // namespace
}  // namespace ornika
