/*
 * Turns the written-ranges record from text into a vector and back, and does the range arithmetic
 * between. A write-once write loads the ranges, tests its own with Overlaps, and after writing
 * saves what WithRange gives. The record is rewritten whole each time.
 */
#include "written_ranges.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "platform/file_system.hpp"
#include "tse_folder.hpp"

namespace ornika::sim {
namespace {

// Takes a decimal number off the front of `text`: "512 1024" gives 512 and leaves " 1024". Without
// a leading digit, or when the value exceeds 64 bits, it gives nothing and leaves `text` as it
// was.
std::optional<std::uint64_t> Number(std::string_view& text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

}  // namespace

std::optional<std::vector<ByteRange>> LoadWrittenRanges(const std::string& folder) {
  const std::string path = FileInFolder(folder, kWrittenFileName);
  // Only a missing file means an empty record. Other failures go on to ReadWholeFile, so that an
  // unreadable record is not taken for an unwritten store.
  if (const auto status = platform::StatusOf(path); !status && status.error() == ENOENT) {
    return std::vector<ByteRange>{};
  }
  const auto content = ReadWholeFile(path);
  if (!content) return std::nullopt;
  std::vector<ByteRange> ranges;
  std::string_view text = *content;
  while (!text.empty()) {
    const auto begin = Number(text);
    if (!begin || !text.starts_with(' ')) return std::nullopt;
    text.remove_prefix(1);
    const auto end = Number(text);
    // The line feed is required on the last line too, so a record cut off in the middle of a line
    // is refused.
    if (!end || !text.starts_with('\n') || *end <= *begin) return std::nullopt;
    text.remove_prefix(1);
    ranges.push_back({*begin, *end});
  }
  return ranges;
}

bool Overlaps(const std::vector<ByteRange>& ranges, ByteRange range) {
  // Both comparisons are strict because ends are exclusive: 0-512 and 512-1024 touch but share no
  // byte.
  return std::any_of(ranges.begin(), ranges.end(),
                     [&](const ByteRange& r) { return r.begin < range.end && range.begin < r.end; });
}

std::vector<ByteRange> WithRange(std::vector<ByteRange> ranges, ByteRange range) {
  ranges.push_back(range);
  std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
  std::vector<ByteRange> merged;
  for (const auto& r : ranges) {
    // Sorting by begin makes it enough to compare with the last merged range. Equality joins
    // neighbours: 0-512 and 1024-1536 with 512-1024 added become 0-1536. The maximum keeps the
    // longer end when one range lies inside another.
    if (!merged.empty() && r.begin <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

bool SaveWrittenRanges(const std::string& folder, const std::vector<ByteRange>& ranges) {
  std::string text;
  for (const auto& r : ranges) text += std::to_string(r.begin) + " " + std::to_string(r.end) + "\n";
  const std::string path = FileInFolder(folder, kWrittenFileName);
  const std::string fresh = path + ".new";
  auto file = platform::File::Open(fresh, platform::OpenMode::Truncate, 0644);
  if (!file) return false;
  // Failing here leaves the old record in place, since only the rename below replaces it.
  if (file->WriteAll(text) != 0 || file->Sync() != 0 || file->Close() != 0) return false;
  return platform::RenameReplacing(fresh, path) == 0;
}

}  // namespace ornika::sim
