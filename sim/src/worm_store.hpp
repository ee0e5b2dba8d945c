// The WORM store of a simulated TSE: the file WORM_STORE.BIN in its folder, created at the first
// write, at most 64 MiB. Offsets are byte offsets; bytes never written read as zero. A write
// overwrites what stood there, unless the TSE was made write-once (WriteOnceStore).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "worm_library.h"

namespace ornika::sim {

inline constexpr std::uint64_t kStoreBlockSize = 512;
inline constexpr std::uint64_t kStoreCapacity = std::uint64_t{64} * 1024 * 1024;

// True when blockCount blocks at offset lie within the store, computed without overflow.
bool RangeFits(file_offset_t offset, std::size_t blockCount);

// Fill `buffer` (blockCount blocks) from the store. WORM_ERROR_INVALID_PARAMETER for a range
// outside the store, WORM_ERROR_IO when the file cannot be read.
worm_result ReadStore(const std::string& folder, unsigned char* buffer, file_offset_t offset, std::size_t blockCount);

// Writes blockCount blocks and flushes them to the file before returning. Codes as ReadStore;
// a refused range leaves the store untouched (not even created).
worm_result WriteStore(const std::string& folder, file_offset_t offset, const unsigned char* data,
                       std::size_t blockCount);

// The code with which a write-once store refuses a write that touches a byte written before.
inline constexpr worm_result kErrorAlreadyWritten = 16;

// WriteStore for a write-once store: kErrorAlreadyWritten, touching nothing, when any byte of
// the range was written before (the zero padding of a block counts as written); otherwise the
// write, and the range recorded as written. WORM_ERROR_IO when the record cannot be read or kept.
worm_result WriteOnceStore(const std::string& folder, file_offset_t offset, const unsigned char* data,
                           std::size_t blockCount);

}  // namespace ornika::sim
