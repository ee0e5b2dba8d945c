// The file-system operations the service and the simulated TSE library use, with one form per
// operating system (file_system_linux.cpp, file_system_windows_platform.cpp). Paths are UTF-8 on
// every system (Windows gets them converted to its wide API, so folder names with letters beyond
// ASCII work), every file is opened binary (no line-end translation, no stop at byte 0x1A), and
// failures are reported as errno values (ENOENT, EACCES, EEXIST, ...) on every system, so that
// callers and their messages are the same everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ornika::platform {

// What `StatusOf` reports. Windows has no permission bits: there a file reads as 0644, or 0444
// when it is read-only.
struct FileStatus {
  bool isDirectory = false;
  bool isRegularFile = false;
  std::uint64_t size = 0;
  unsigned permissions = 0;
  // The last modification, in nanoseconds since 1970 (as fine as the file system keeps it).
  std::int64_t modifiedNs = 0;
  // What tells a file apart from one that replaced it under the same name: the inode and device
  // on Linux; 0 on Windows, whose attribute query has none.
  std::uint64_t fileId = 0;
  std::uint64_t deviceId = 0;
};

enum class OpenMode {
  Read,            // an existing file, for reading
  ReadNoWait,      // as Read, but a FIFO in the file's place is not waited for (nor read)
  Append,          // an existing file, every write at its end
  AppendOrCreate,  // as Append, creating a missing file
  WriteOrCreate,   // read and write anywhere, creating a missing file, keeping what it holds
  Truncate,        // a new empty file in place of what was there
};

// An open file, closed when its owner goes (a moved-from object holds none).
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // `permissions` apply to a file that the call creates (where the system has permission bits).
  [[nodiscard]] static std::expected<File, int> Open(const std::string& path, OpenMode mode,
                                                     unsigned permissions = 0644);
  // A new file `prefix` followed by a unique suffix, created (never an existing one) with
  // `permissions` exactly; its path comes back beside it.
  [[nodiscard]] static std::expected<std::pair<File, std::string>, int> CreateUnique(const std::string& prefix,
                                                                                     unsigned permissions);

  [[nodiscard]] bool IsOpen() const { return handle_ != kNone; }
  // Reads up to `size` bytes; 0 at the end of the file.
  [[nodiscard]] std::expected<std::size_t, int> Read(void* buffer, std::size_t size);
  // Reads up to `size` bytes from `offset`, without moving the file position; 0 at or past the end.
  [[nodiscard]] std::expected<std::size_t, int> ReadAt(std::uint64_t offset, void* buffer, std::size_t size);
  // Writes all of `data` (at the end for the append modes); 0 or the errno of the failure, with
  // the number of bytes written in `written` either way.
  [[nodiscard]] int WriteAll(std::string_view data, std::size_t* written = nullptr);
  // Writes all `size` bytes at `offset`; 0 or the errno of the failure.
  [[nodiscard]] int WriteAllAt(std::uint64_t offset, const void* data, std::size_t size);
  // Hands everything written to the disk itself.
  [[nodiscard]] int Sync();
  [[nodiscard]] std::expected<FileStatus, int> Status() const;
  // Cuts the file to `size` bytes, the file position to its new end; 0 or the errno of the failure
  // (Windows refuses it for a file opened for appending only).
  int TruncateTo(std::uint64_t size);
  // Sets the permission bits exactly (no umask); nothing to do where the system has none.
  int SetPermissions(unsigned permissions);
  // Closes now, reporting a failure (a close may report a delayed write error).
  int Close();

 private:
  // A descriptor on Linux, a HANDLE on Windows.
  static constexpr std::intptr_t kNone = -1;
  explicit File(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = kNone;
};

// The status of `path`, following a symbolic link.
[[nodiscard]] std::expected<FileStatus, int> StatusOf(const std::string& path);
// Creates the folder `path` (not its parents); EEXIST when something is there.
[[nodiscard]] int MakeFolder(const std::string& path, unsigned permissions);
// Renames `from` to `to`, replacing a file at `to`.
[[nodiscard]] int RenameReplacing(const std::string& from, const std::string& to);
// Renames `from` to `to` only if nothing is at `to`: false (and `from` left) when something is.
[[nodiscard]] std::expected<bool, int> RenameIfFree(const std::string& from, const std::string& to);
[[nodiscard]] int RemoveFile(const std::string& path);
// Hands the folder's entries (a rename or a new file in it) to the disk, where the system needs it.
[[nodiscard]] int SyncFolder(const std::string& path);
// The names in a folder (without "." and ".."), in the order the system gives them.
[[nodiscard]] std::expected<std::vector<std::string>, int> ListFolder(const std::string& path);

// The system's separator between folder names: '\\' on Windows, '/' elsewhere.
[[nodiscard]] char PathSeparator();
// Whether `c` separates folder names: '/' everywhere, and '\\' too on Windows.
[[nodiscard]] bool IsPathSeparator(char c);
// Path texts taken apart and joined as text, so that UTF-8 names stay as they are (a path object
// from a narrow text would go through the Windows code page): the folder of `path` ("." when it
// names none; a root or a drive's root keeps its separator), its last name, and `name` in `folder`.
[[nodiscard]] std::string FolderOfPath(const std::string& path);
[[nodiscard]] std::string NameOfPath(const std::string& path);
[[nodiscard]] std::string JoinPath(const std::string& folder, const std::string& name);

// The C runtime's descriptors of standard output and standard error, the same on every system.
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// Writes a buffer to a descriptor of the C runtime (standard output, standard error); returns the
// number of bytes taken or -1 with errno set, as POSIX write does.
[[nodiscard]] std::ptrdiff_t WriteToDescriptor(int fd, const void* data, std::size_t size);
// Makes standard output and standard error binary (Windows translates "\n" otherwise), and a
// closed console pipe an error of the write rather than the end of the process.
void PrepareStandardStreams();

}  // namespace ornika::platform
