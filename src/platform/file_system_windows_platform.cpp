// The Windows form of the file-system operations: the wide API with paths converted from UTF-8,
// handles opened binary, and the system's error codes mapped to the errno values that callers
// and their messages use on every system.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <random>

#include "platform/file_system.hpp"
#include "platform/wide_text.hpp"

namespace ornika::platform {
namespace {

HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Each read or write call moves at most this much (the calls take a 32-bit length).
constexpr std::size_t kMaxChunk = 1u << 30;

// The path functions below convert here first, so a path that is not valid UTF-8 fails before any
// file is touched.
std::expected<std::wstring, int> WidePath(const std::string& path) {
  auto wide = WideFromUTF8(path);
  if (!wide) return std::unexpected(EINVAL);  // not UTF-8
  return std::move(*wide);
}

struct OpenParameters {
  DWORD access;
  DWORD disposition;
};

// OPEN_ALWAYS keeps the content of a file that exists, while CREATE_ALWAYS empties it. Read and
// ReadNoWait get the same arguments; File::Open tells them apart afterwards.
OpenParameters ParametersFor(OpenMode mode) {
  switch (mode) {
    case OpenMode::Read:
    case OpenMode::ReadNoWait:
      return {GENERIC_READ, OPEN_EXISTING};
    case OpenMode::Append:
      // Appending access alone: every write lands at the end, also beside other writers.
      return {FILE_APPEND_DATA | SYNCHRONIZE, OPEN_EXISTING};
    case OpenMode::AppendOrCreate:
      return {FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS};
    case OpenMode::WriteOrCreate:
      return {GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS};
    case OpenMode::Truncate:
      return {GENERIC_WRITE, CREATE_ALWAYS};
  }
  return {GENERIC_READ, OPEN_EXISTING};
}

// The caller owns the returned handle. The last error is read directly after the failed call,
// since a later system call could overwrite it. Both callers pass FILE_ATTRIBUTE_NORMAL, with
// which opening a folder fails as EACCES.
std::expected<HANDLE, int> OpenHandle(const std::string& path, DWORD access, DWORD disposition, DWORD flags) {
  const auto wide = WidePath(path);
  if (!wide) return std::unexpected(wide.error());
  // Others may read, write, rename and remove the file meanwhile, as on Linux.
  const HANDLE handle = ::CreateFileW(wide->c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(ErrnoFromWindowsError(::GetLastError()));
  return handle;
}

// Splits a position into the two 32-bit halves the system takes: 5 GiB is 0x140000000, giving
// Offset 0x40000000 and OffsetHigh 1.
OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// A FILETIME (100 ns since 1601) as nanoseconds since 1970.
std::int64_t UnixNanoseconds(const FILETIME& time) {
  constexpr std::int64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;
  // The high half is widened before the shift, as a 32-bit value cannot be shifted by 32. For
  // example, 116'444'736'010'000'000 ticks leave 10'000'000 after the subtraction, and times 100
  // that is one second in nanoseconds.
  const auto ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (ticks - kTicksFrom1601To1970) * 100;
}

// Shared by File::Status and StatusOf. The permissions reflect only the read-only attribute, not
// the file's access list.
FileStatus FromAttributes(DWORD attributes, std::uint64_t size, const FILETIME& modified) {
  FileStatus status;
  status.modifiedNs = UnixNanoseconds(modified);
  status.isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.isRegularFile = !status.isDirectory && (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
  status.size = status.isDirectory ? 0 : size;
  status.permissions = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444u : 0644u;
  return status;
}

}  // namespace

File::~File() { Close(); }

// The handle held so far is closed first and the result dropped. The source is left at kNone, so
// its destructor closes nothing. Without the self check, a self-move would lose the handle.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

std::expected<File, int> File::Open(const std::string& path, OpenMode mode, unsigned) {
  const OpenParameters p = ParametersFor(mode);
  auto handle = OpenHandle(path, p.access, p.disposition, FILE_ATTRIBUTE_NORMAL);
  if (!handle) return std::unexpected(handle.error());
  // Wrapped before the type check, so that the refusal below closes the handle through the
  // destructor.
  File file(reinterpret_cast<std::intptr_t>(*handle));
  // A pipe or a device in the file's place is refused rather than waited on.
  if (mode == OpenMode::ReadNoWait && ::GetFileType(*handle) != FILE_TYPE_DISK) return std::unexpected(EINVAL);
  return file;
}

// CREATE_NEW makes the system check and create in one step, so two processes cannot both get the
// same name. A taken name leads to another try, up to 100 in all; any other error ends the search
// at once.
std::expected<std::pair<File, std::string>, int> File::CreateUnique(const std::string& prefix, unsigned) {
  std::random_device entropy;
  std::mt19937_64 names(entropy());
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = prefix;
    for (int i = 0; i < 6; ++i) path += kLetters[names() % (sizeof kLetters - 1)];
    auto handle = OpenHandle(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (handle) return std::pair{File(reinterpret_cast<std::intptr_t>(*handle)), std::move(path)};
    if (handle.error() != EEXIST) return std::unexpected(handle.error());
  }
  return std::unexpected(EEXIST);
}

// Makes one system call, so fewer bytes than asked for may come back; callers loop until 0, as
// ReadToEnd does.
std::expected<std::size_t, int> File::Read(void* buffer, std::size_t size) {
  DWORD n = 0;
  if (!::ReadFile(Handle(handle_), buffer, static_cast<DWORD>(std::min(size, kMaxChunk)), &n, nullptr)) {
    const DWORD error = ::GetLastError();
    // A pipe whose writer has closed its end reports a broken pipe, which for a reader is the
    // ordinary end of the data.
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
    return std::unexpected(ErrnoFromWindowsError(error));
  }
  return static_cast<std::size_t>(n);
}

// Given an OVERLAPPED, the system reports a start at or past the end as an error, which becomes 0
// here. The call also moves the handle's file position, so a later Read goes on from there.
std::expected<std::size_t, int> File::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
  OVERLAPPED at = At(offset);
  DWORD n = 0;
  if (!::ReadFile(Handle(handle_), buffer, static_cast<DWORD>(std::min(size, kMaxChunk)), &n, &at)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(ErrnoFromWindowsError(error));
  }
  return static_cast<std::size_t>(n);
}

// Loops because one call is capped at kMaxChunk and may write less: 2.5 GiB takes at least three
// calls. The count in "written", which may be null, is set on failure too. Empty data succeeds
// without a call.
int File::WriteAll(std::string_view data, std::size_t* written) {
  std::size_t done = 0;
  int failure = 0;
  while (done < data.size()) {
    DWORD n = 0;
    const auto chunk = static_cast<DWORD>(std::min(data.size() - done, kMaxChunk));
    if (!::WriteFile(Handle(handle_), data.data() + done, chunk, &n, nullptr)) {
      failure = ErrnoFromWindowsError(::GetLastError());
      break;
    }
    // A success that wrote nothing would repeat this loop forever, so it counts as a failure.
    if (n == 0) {
      failure = EIO;
      break;
    }
    done += n;
  }
  if (written) *written = done;
  return failure;
}

int File::WriteAllAt(std::uint64_t offset, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED at = At(offset + done);
    DWORD n = 0;
    const auto chunk = static_cast<DWORD>(std::min(size - done, kMaxChunk));
    if (!::WriteFile(Handle(handle_), bytes + done, chunk, &n, &at)) return ErrnoFromWindowsError(::GetLastError());
    if (n == 0) return EIO;
    done += n;
  }
  return 0;
}

int File::Sync() { return ::FlushFileBuffers(Handle(handle_)) ? 0 : ErrnoFromWindowsError(::GetLastError()); }

std::expected<FileStatus, int> File::Status() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(Handle(handle_), &info)) {
    return std::unexpected(ErrnoFromWindowsError(::GetLastError()));
  }
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  auto status = FromAttributes(info.dwFileAttributes, size, info.ftLastWriteTime);
  status.fileId = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  status.deviceId = info.dwVolumeSerialNumber;
  return status;
}

// SetEndOfFile cuts or extends the file at the current position, so the position is moved first.
// It stays at the new end, where a following Read starts.
int File::TruncateTo(std::uint64_t size) {
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFilePointerEx(Handle(handle_), end, nullptr, FILE_BEGIN) || !::SetEndOfFile(Handle(handle_))) {
    return ErrnoFromWindowsError(::GetLastError());
  }
  return 0;
}

int File::SetPermissions(unsigned) { return 0; }

// The member becomes kNone before the system call, so a second Close, or the destructor after one,
// never closes a handle value that the system may have given out again.
int File::Close() {
  if (handle_ == kNone) return 0;
  return ::CloseHandle(Handle(std::exchange(handle_, kNone))) ? 0 : ErrnoFromWindowsError(::GetLastError());
}

// Opens no handle, so fileId and deviceId keep the values FileStatus starts with; File::Status
// fills them.
std::expected<FileStatus, int> StatusOf(const std::string& path) {
  const auto wide = WidePath(path);
  if (!wide) return std::unexpected(wide.error());
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) {
    return std::unexpected(ErrnoFromWindowsError(::GetLastError()));
  }
  const std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return FromAttributes(data.dwFileAttributes, size, data.ftLastWriteTime);
}

int MakeFolder(const std::string& path, unsigned) {
  const auto wide = WidePath(path);
  if (!wide) return wide.error();
  return ::CreateDirectoryW(wide->c_str(), nullptr) ? 0 : ErrnoFromWindowsError(::GetLastError());
}

// Without MOVEFILE_COPY_ALLOWED a move to another volume fails rather than turning into a copy
// that could be seen half done.
int RenameReplacing(const std::string& from, const std::string& to) {
  const auto wideFrom = WidePath(from);
  const auto wideTo = WidePath(to);
  if (!wideFrom || !wideTo) return EINVAL;
  return ::MoveFileExW(wideFrom->c_str(), wideTo->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : ErrnoFromWindowsError(::GetLastError());
}

// The move itself finds out whether the name is taken, so no other process can slip in between a
// check and the move. False stands for that one case; other failures are errors.
std::expected<bool, int> RenameIfFree(const std::string& from, const std::string& to) {
  const auto wideFrom = WidePath(from);
  const auto wideTo = WidePath(to);
  if (!wideFrom || !wideTo) return std::unexpected(EINVAL);
  // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing name.
  if (::MoveFileExW(wideFrom->c_str(), wideTo->c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const int err = ErrnoFromWindowsError(::GetLastError());
  if (err == EEXIST) return false;
  return std::unexpected(err);
}

int RemoveFile(const std::string& path) {
  const auto wide = WidePath(path);
  if (!wide) return wide.error();
  return ::DeleteFileW(wide->c_str()) ? 0 : ErrnoFromWindowsError(::GetLastError());
}

// NTFS records a folder's entries in its own journal; a move above is made MOVEFILE_WRITE_THROUGH.
int SyncFolder(const std::string&) { return 0; }

// Names come without the folder and in the order the system gives them. A failure halfway returns
// the error, not a partial list.
std::expected<std::vector<std::string>, int> ListFolder(const std::string& path) {
  auto pattern = WidePath(path);
  if (!pattern) return std::unexpected(pattern.error());
  if (!pattern->empty() && pattern->back() != L'\\' && pattern->back() != L'/') *pattern += L'\\';
  *pattern += L'*';
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(pattern->c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A missing folder reports ERROR_PATH_NOT_FOUND and stays an error. This code means that
    // nothing matched, as in the root of an empty drive, which has no "." entry.
    if (error == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};
    return std::unexpected(ErrnoFromWindowsError(error));
  }
  std::vector<std::string> names;
  do {
    std::string name = UTF8FromWide(found.cFileName);
    if (name != "." && name != "..") names.push_back(std::move(name));
  } while (::FindNextFileW(search, &found));
  // Read before FindClose, which may replace it. FindNextFileW returns false at the end and on
  // failure alike, and only this code tells them apart.
  const DWORD error = ::GetLastError();
  ::FindClose(search);
  if (error != ERROR_NO_MORE_FILES) return std::unexpected(ErrnoFromWindowsError(error));
  return names;
}

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

char PathSeparator() { return '\\'; }

// May write less than asked, so the caller has to loop. The cap is INT_MAX because _write returns
// its count as an int.
std::ptrdiff_t WriteToDescriptor(int fd, const void* data, std::size_t size) {
  // The runtime's write takes an unsigned int length.
  const auto length = static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX));
  return ::_write(fd, data, length);
}

void PrepareStandardStreams() {
  // Log lines end with "\n" alone on every system: no translation to "\r\n".
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

}  // namespace ornika::platform
