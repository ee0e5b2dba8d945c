#include "devices/token_marks.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "devices/durable_file.hpp"

namespace ornika {

namespace {

// Serial numbers are lower-case hexadecimal text; anything else is written as the hexadecimal of
// its bytes, so that no serial number can name a file outside the folder.
std::string FileNameOf(const std::string& serialNumber) {
  const bool plain = !serialNumber.empty() && serialNumber.size() <= 128 &&
                     std::all_of(serialNumber.begin(), serialNumber.end(),
                                 [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
  std::string name = "session-tokens-";
  if (plain) {
    name += serialNumber;
  } else {
    static constexpr char kDigits[] = "0123456789abcdef";
    name += 'x';
    for (const char c : serialNumber.substr(0, 128)) {
      const auto byte = static_cast<unsigned char>(c);
      name += kDigits[byte >> 4];
      name += kDigits[byte & 0xf];
    }
  }
  return name + ".mark";
}

}  // namespace

TokenMarks::TokenMarks(std::filesystem::path folder, Logger& logger) : folder_(std::move(folder)), log_(logger) {}

std::filesystem::path TokenMarks::PathOf(const std::string& serialNumber) const {
  return folder_ / FileNameOf(serialNumber);
}

std::int32_t TokenMarks::Load(const std::string& serialNumber) const {
  const auto path = PathOf(serialNumber);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return 0;
  std::ifstream file(path, std::ios::binary);
  std::string text;
  if (file) text.assign(std::istreambuf_iterator<char>(file), {});
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::int32_t mark = 0;
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), mark);
  if (!file || text.empty() || err != std::errc() || end != text.data() + text.size() || mark < 0) {
    log_.Error("Session token mark {} cannot be read; the tokens of TSE {} start again from 1", path.string(),
               serialNumber);
    return 0;
  }
  return mark;
}

Result<void> TokenMarks::Store(const std::string& serialNumber, std::int32_t mark) const {
  return ReplaceFileDurably(PathOf(serialNumber), std::to_string(mark) + "\n");
}

}  // namespace ornika
