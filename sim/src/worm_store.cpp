#include "worm_store.hpp"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_descriptor.hpp"
#include "tse_folder.hpp"
#include "written_ranges.hpp"

namespace ornika::sim {

bool RangeFits(file_offset_t offset, std::size_t blockCount) {
  const std::uint64_t blocks = blockCount;
  if (blocks > kStoreCapacity / kStoreBlockSize) return false;
  return offset <= kStoreCapacity - blocks * kStoreBlockSize;
}

worm_result ReadStore(const std::string& folder, unsigned char* buffer, file_offset_t offset, std::size_t blockCount) {
  if (!RangeFits(offset, blockCount)) return WORM_ERROR_INVALID_PARAMETER;
  const std::size_t length = blockCount * kStoreBlockSize;
  if (length == 0) return WORM_ERROR_NOERROR;
  if (buffer == nullptr) return WORM_ERROR_INVALID_PARAMETER;
  std::memset(buffer, 0, length);
  const std::string path = FileInFolder(folder, kStoreFileName);
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.IsOpen()) return errno == ENOENT ? WORM_ERROR_NOERROR : WORM_ERROR_IO;  // never written: zeros
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(file.Get(), buffer + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return WORM_ERROR_IO;
    if (n == 0) break;  // end of file: the rest stays zero
    done += static_cast<std::size_t>(n);
  }
  return WORM_ERROR_NOERROR;
}

worm_result WriteStore(const std::string& folder, file_offset_t offset, const unsigned char* data,
                       std::size_t blockCount) {
  if (!RangeFits(offset, blockCount)) return WORM_ERROR_INVALID_PARAMETER;
  const std::size_t length = blockCount * kStoreBlockSize;
  if (length == 0) return WORM_ERROR_NOERROR;
  if (data == nullptr) return WORM_ERROR_INVALID_PARAMETER;
  const std::string path = FileInFolder(folder, kStoreFileName);
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!file.IsOpen()) return WORM_ERROR_IO;
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pwrite(file.Get(), data + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return WORM_ERROR_IO;
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(file.Get()) != 0) return WORM_ERROR_IO;
  return file.Close() ? WORM_ERROR_NOERROR : WORM_ERROR_IO;
}

worm_result WriteOnceStore(const std::string& folder, file_offset_t offset, const unsigned char* data,
                           std::size_t blockCount) {
  if (!RangeFits(offset, blockCount)) return WORM_ERROR_INVALID_PARAMETER;
  if (blockCount == 0) return WORM_ERROR_NOERROR;
  const ByteRange range{offset, offset + blockCount * kStoreBlockSize};
  const auto written = LoadWrittenRanges(folder);
  if (!written) return WORM_ERROR_IO;
  if (Overlaps(*written, range)) return kErrorAlreadyWritten;
  if (const worm_result code = WriteStore(folder, offset, data, blockCount); code != WORM_ERROR_NOERROR) return code;
  return SaveWrittenRanges(folder, WithRange(*written, range)) ? WORM_ERROR_NOERROR : WORM_ERROR_IO;
}

}  // namespace ornika::sim
