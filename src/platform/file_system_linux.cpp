// The POSIX form of the file-system operations.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // NOLINT(modernize-deprecated-headers): renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>

#include "platform/file_system.hpp"
#include "platform/posix_descriptor.hpp"

namespace ornika::platform {
namespace {

int Descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

int Flags(OpenMode mode) {
  switch (mode) {
    case OpenMode::Read:
      return O_RDONLY;
    case OpenMode::ReadNoWait:
      // O_NONBLOCK lets the open of a FIFO return without a writer; O_NOCTTY keeps a terminal from
      // becoming the process's controlling one.
      return O_RDONLY | O_NONBLOCK | O_NOCTTY;
    case OpenMode::Append:
      return O_WRONLY | O_APPEND;
    case OpenMode::AppendOrCreate:
      return O_WRONLY | O_APPEND | O_CREAT;
    case OpenMode::WriteOrCreate:
      return O_RDWR | O_CREAT;
    case OpenMode::Truncate:
      return O_WRONLY | O_CREAT | O_TRUNC;
  }
  // Reached only by a value outside the enumerators; read-only neither creates nor changes a file.
  return O_RDONLY;
}

FileStatus FromStat(const struct stat& s) {
  // In FileStatus's member order. The mask drops the file type and keeps the permission, set-id
  // and sticky bits: 0100644 becomes 0644.
  return FileStatus{S_ISDIR(s.st_mode),
                    S_ISREG(s.st_mode),
                    static_cast<std::uint64_t>(s.st_size),
                    static_cast<unsigned>(s.st_mode & 07777),
                    (static_cast<std::int64_t>(s.st_mtim.tv_sec) * 1'000'000'000) + s.st_mtim.tv_nsec,
                    static_cast<std::uint64_t>(s.st_ino),
                    static_cast<std::uint64_t>(s.st_dev)};
}

}  // namespace

// Drops the result of the close; a caller that needs a delayed write error calls Close itself
// first.
File::~File() { Close(); }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

std::expected<File, int> File::Open(const std::string& path, OpenMode mode, unsigned permissions) {
  int fd = -1;
  do {
    // The umask still clears bits from `permissions` here: 0666 under umask 022 creates a 0644
    // file. O_CLOEXEC keeps the descriptor out of programs the process starts.
    fd = ::open(path.c_str(), Flags(mode) | O_CLOEXEC, static_cast<mode_t>(permissions));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  return File(fd);
}

std::expected<std::pair<File, std::string>, int> File::CreateUnique(const std::string& prefix, unsigned permissions) {
  std::string pattern = prefix + "XXXXXX";
  // Replaces the six X characters in place, so `pattern` holds the real path from here on.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  // Owns the descriptor before the next step can fail, so that the early return closes it.
  File file(fd);
  // mkostemp creates the file as 0600; fchmod sets the wanted bits without the umask.
  if (::fchmod(fd, static_cast<mode_t>(permissions)) != 0) {
    // Kept now, because unlink may overwrite errno.
    const int err = errno;
    ::unlink(pattern.c_str());
    return std::unexpected(err);
  }
  return std::pair{std::move(file), std::move(pattern)};
}

std::expected<std::size_t, int> File::Read(void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(Descriptor(handle_), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<std::size_t, int> File::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::pread(Descriptor(handle_), buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

// Continues after a short write. If 6 of 10 bytes are taken and the disk is then full, `written`
// is 6 and the result ENOSPC; RotatingFileWriter::Write relies on that count to take a torn line
// back.
int File::WriteAll(std::string_view data, std::size_t* written) {
  std::size_t done = 0;
  int failure = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(Descriptor(handle_), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {  // nothing taken and no error: stop rather than spin
      failure = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (written) *written = done;
  return failure;
}

// Needs a file opened without O_APPEND: Linux's pwrite ignores the offset and appends otherwise.
int File::WriteAllAt(std::uint64_t offset, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(Descriptor(handle_), bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int File::Sync() { return ::fsync(Descriptor(handle_)) == 0 ? 0 : errno; }

std::expected<FileStatus, int> File::Status() const {
  struct stat s {};
  if (::fstat(Descriptor(handle_), &s) != 0) return std::unexpected(errno);
  return FromStat(s);
}

int File::TruncateTo(std::uint64_t size) {
  const auto end = static_cast<off_t>(size);
  if (::ftruncate(Descriptor(handle_), end) != 0) return errno;
  // ftruncate leaves the file position alone. After a cut from 130 to 100 bytes, a file opened
  // with Truncate would write on at 130 and leave 30 zero bytes between; the append modes find the
  // end by themselves.
  return ::lseek(Descriptor(handle_), end, SEEK_SET) == end ? 0 : errno;
}

int File::SetPermissions(unsigned permissions) {
  return ::fchmod(Descriptor(handle_), static_cast<mode_t>(permissions)) == 0 ? 0 : errno;
}

int File::Close() {
  if (handle_ == kNone) return 0;
  // The handle is cleared before the close and stays cleared if it fails. Linux frees the
  // descriptor even then, so a second close could hit a file that has since been given the same
  // number.
  return ::close(Descriptor(std::exchange(handle_, kNone))) == 0 ? 0 : errno;
}

std::expected<FileStatus, int> StatusOf(const std::string& path) {
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0) return std::unexpected(errno);
  return FromStat(s);
}

// The umask applies to `permissions` here as well.
int MakeFolder(const std::string& path, unsigned permissions) {
  return ::mkdir(path.c_str(), static_cast<mode_t>(permissions)) == 0 ? 0 : errno;
}

int RenameReplacing(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::expected<bool, int> RenameIfFree(const std::string& from, const std::string& to) {
  // renameat2 with RENAME_NOREPLACE where the file system has it, else a hard link and the
  // removal of the old name (a link fails on an existing name too).
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // Every other failure of renameat2 comes here too, not just a missing RENAME_NOREPLACE. With
  // `from` missing, link fails in turn and its ENOENT is what the caller gets.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(errno);
  }
  ::unlink(from.c_str());
  return true;
}

int RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int SyncFolder(const std::string& path) {
  // O_DIRECTORY makes a path that is not a folder fail with ENOTDIR.
  const PosixDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return errno;
  return ::fsync(folder.get()) == 0 ? 0 : errno;
}

std::expected<std::vector<std::string>, int> ListFolder(const std::string& path) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) return std::unexpected(errno);
  std::vector<std::string> names;
  // readdir returns null both at the end and on a failure; only errno tells them apart, so it is
  // zero before each call.
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    // Storing the name may have changed errno, which would make the end of the folder look like a
    // failure.
    errno = 0;
  }
  if (errno != 0) return std::unexpected(errno);
  return names;
}

bool IsPathSeparator(char c) { return c == '/'; }

char PathSeparator() { return '/'; }

// A single write: it may take fewer bytes than asked or fail with EINTR, and the caller handles
// both.
std::ptrdiff_t WriteToDescriptor(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }

// Holds for the whole process: a write to any pipe or socket without a reader then fails with
// EPIPE. Linux translates no line ends, so the streams need no other change.
void PrepareStandardStreams() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace ornika::platform
