#include "written_ranges.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "file_descriptor.hpp"
#include "tse_folder.hpp"

namespace ornika::sim {
namespace {

std::optional<std::uint64_t> Number(std::string_view& text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::vector<ByteRange>> LoadWrittenRanges(const std::string& folder) {
  const std::string path = FileInFolder(folder, kWrittenFileName);
  if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) return std::vector<ByteRange>{};
  const auto content = ReadWholeFile(path);
  if (!content) return std::nullopt;
  std::vector<ByteRange> ranges;
  std::string_view text = *content;
  while (!text.empty()) {
    const auto begin = Number(text);
    if (!begin || !text.starts_with(' ')) return std::nullopt;
    text.remove_prefix(1);
    const auto end = Number(text);
    if (!end || !text.starts_with('\n') || *end <= *begin) return std::nullopt;
    text.remove_prefix(1);
    ranges.push_back({*begin, *end});
  }
  return ranges;
}

bool Overlaps(const std::vector<ByteRange>& ranges, ByteRange range) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [&](const ByteRange& r) { return r.begin < range.end && range.begin < r.end; });
}

std::vector<ByteRange> WithRange(std::vector<ByteRange> ranges, ByteRange range) {
  ranges.push_back(range);
  std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
  std::vector<ByteRange> merged;
  for (const auto& r : ranges) {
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
  FileDescriptor file(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file.IsOpen()) return false;
  if (!WriteAll(file.Get(), text) || ::fsync(file.Get()) != 0 || !file.Close()) return false;
  return std::rename(fresh.c_str(), path.c_str()) == 0;
}

}  // namespace ornika::sim
