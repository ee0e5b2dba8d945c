// The record of a write-once store: which byte ranges of WORM_STORE.BIN have been written, kept
// in WORM_WRITTEN.txt beside it (one "begin end" line per range, half-open, in order, merged), so
// that a second write to a byte already written is refused even after the TSE was reopened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ornika::sim {

inline constexpr const char* kWrittenFileName = "WORM_WRITTEN.txt";

struct ByteRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;  // one past the last byte
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The ranges recorded for the folder; empty when nothing was written yet, nothing when the
// record cannot be read or is damaged.
std::optional<std::vector<ByteRange>> LoadWrittenRanges(const std::string& folder);

// Whether `range` shares a byte with any of `ranges`.
bool Overlaps(const std::vector<ByteRange>& ranges, ByteRange range);

// `ranges` with `range` added, in order and merged with its neighbours.
std::vector<ByteRange> WithRange(std::vector<ByteRange> ranges, ByteRange range);

// Replaces the record (a new file renamed over the old one after it was flushed); false when
// that fails.
bool SaveWrittenRanges(const std::string& folder, const std::vector<ByteRange>& ranges);

}  // namespace ornika::sim
