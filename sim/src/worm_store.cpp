/*
 * Serves a folder's store file in whole blocks, opening it afresh in each call and keeping nothing
 * in memory between calls. Reads, plain writes and write-once writes all pass RangeFits before
 * they touch a file. A write-once write wraps the plain one: it loads the record of written
 * ranges, refuses an overlap, writes the data, then saves the extended record.
 */
#include "worm_store.hpp"

#include <cerrno>
#include <cstring>

#include "platform/file_system.hpp"
#include "tse_folder.hpp"
#include "written_ranges.hpp"

namespace ornika::sim {

bool RangeFits(file_offset_t offset, std::size_t blockCount) {
  const std::uint64_t blocks = blockCount;
  // Bounding the count first keeps the multiplication below from overflowing and the subtraction
  // from going below zero. The store holds 131072 blocks, so one block fits up to offset 67108352
  // and all 131072 fit only at offset 0.
  if (blocks > kStoreCapacity / kStoreBlockSize) return false;
  return offset <= kStoreCapacity - blocks * kStoreBlockSize;
}

worm_result ReadStore(const std::string& folder, unsigned char* buffer, file_offset_t offset, std::size_t blockCount) {
  if (!RangeFits(offset, blockCount)) return WORM_ERROR_INVALID_PARAMETER;
  const std::size_t length = blockCount * kStoreBlockSize;
  if (length == 0) return WORM_ERROR_NOERROR;
  if (buffer == nullptr) return WORM_ERROR_INVALID_PARAMETER;
  // Cleared before the file is opened, because a missing file and a read past the end both rely on
  // these zeros.
  std::memset(buffer, 0, length);
  const std::string path = FileInFolder(folder, kStoreFileName);
  auto file = platform::File::Open(path, platform::OpenMode::Read);
  if (!file) return file.error() == ENOENT ? WORM_ERROR_NOERROR : WORM_ERROR_IO;  // never written: zeros
  std::size_t done = 0;
  // A read may deliver fewer bytes than asked, so it continues from where the last one stopped.
  while (done < length) {
    const auto n = file->ReadAt(offset + done, buffer + done, length - done);
    if (!n) return WORM_ERROR_IO;
    if (*n == 0) break;  // end of file: the rest stays zero
    done += *n;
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
  auto file = platform::File::Open(path, platform::OpenMode::WriteOrCreate, 0644);
  if (!file) return WORM_ERROR_IO;
  if (file->WriteAllAt(offset, data, length) != 0) return WORM_ERROR_IO;
  if (file->Sync() != 0) return WORM_ERROR_IO;
  return file->Close() == 0 ? WORM_ERROR_NOERROR : WORM_ERROR_IO;
}

worm_result WriteOnceStore(const std::string& folder, file_offset_t offset, const unsigned char* data,
                           std::size_t blockCount) {
  if (!RangeFits(offset, blockCount)) return WORM_ERROR_INVALID_PARAMETER;
  // An empty range must not reach the record: LoadWrittenRanges refuses a line whose end is not
  // above its begin.
  if (blockCount == 0) return WORM_ERROR_NOERROR;
  const ByteRange range{offset, offset + blockCount * kStoreBlockSize};
  const auto written = LoadWrittenRanges(folder);
  if (!written) return WORM_ERROR_IO;
  if (Overlaps(*written, range)) return kErrorAlreadyWritten;
  // The data goes first, so a range whose write failed is not recorded and may be tried again.
  if (const worm_result code = WriteStore(folder, offset, data, blockCount); code != WORM_ERROR_NOERROR) return code;
  return SaveWrittenRanges(folder, WithRange(*written, range)) ? WORM_ERROR_NOERROR : WORM_ERROR_IO;
}

}  // namespace ornika::sim
