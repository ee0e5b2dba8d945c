/*
 * Keeps one small text file per serial number, holding a session token mark as a decimal number
 * and a newline. Load and Store build the path the same way, so one finds what the other wrote.
 * Load has no error result: a missing file gives 0 silently, anything unreadable gives 0 and a log
 * entry. Store replaces the whole file and returns a failure worded after the step that failed.
 */
#include "devices/token_marks.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <expected>
#include <string>
#include <system_error>
#include <utility>

#include "common/system_error.hpp"
#include "platform/file_system.hpp"
#include "platform/whole_file.hpp"

namespace ornika {

namespace {

constexpr unsigned kMarkMode = 0644;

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
    // `A/1` becomes `x412f31`: two digits a byte, so neither a slash nor a dot reaches the path.
    name += 'x';
    for (const char c : serialNumber.substr(0, 128)) {
      // Unsigned first: where char is signed, a byte above 0x7f would otherwise give a negative
      // index.
      const auto byte = static_cast<unsigned char>(c);
      name += kDigits[byte >> 4];
      name += kDigits[byte & 0xf];
    }
  }
  return name + ".mark";
}

// Failures name the file that was being written: the mark's temporary file up to its move.
Error WriteError(const std::string& path, const platform::WriteFailure& failure) {
  const std::string temporary = path + ".tmp";
  switch (failure.step) {
    case platform::WriteStep::Create:
      return SystemError("create", temporary, failure.error);
    case platform::WriteStep::Write:
    case platform::WriteStep::Close:
      return SystemError("write", temporary, failure.error);
    case platform::WriteStep::Sync:
      return SystemError("sync", temporary, failure.error);
    case platform::WriteStep::Move:
      return SystemError("rename", temporary + " " + path, failure.error);
    case platform::WriteStep::SyncFolder:
      // The move is done by this step, so the error names the folder and not the temporary file.
      break;
  }
  return SystemError("sync", platform::FolderOfPath(path), failure.error);
}

}  // namespace

TokenMarks::TokenMarks(std::string folder, Logger& logger) : folder_(std::move(folder)), log_(logger) {}

std::string TokenMarks::PathOf(const std::string& serialNumber) const {
  return platform::JoinPath(folder_, FileNameOf(serialNumber));
}

std::int32_t TokenMarks::Load(const std::string& serialNumber) const {
  const std::string path = PathOf(serialNumber);
  auto file = platform::File::Open(path, platform::OpenMode::Read);
  // No file is the normal state before the first Store, so nothing is logged.
  if (!file && file.error() == ENOENT) return 0;
  const std::expected<std::string, int> read =
      file ? platform::ReadToEnd(*file) : std::expected<std::string, int>(std::unexpected(file.error()));
  // A failed read goes on as empty text, which the check below refuses.
  std::string text = read.value_or(std::string());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::int32_t mark = 0;
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), mark);
  // The number must fill the whole text: `12a` stops at the `a` and is refused, as are `-5` and a
  // value beyond 32 bits.
  if (!read || text.empty() || err != std::errc() || end != text.data() + text.size() || mark < 0) {
    log_.Error("Session token mark {} cannot be read; the tokens of TSE {} start again from 1", path, serialNumber);
    return 0;
  }
  return mark;
}

Result<void> TokenMarks::Store(const std::string& serialNumber, std::int32_t mark) const {
  const std::string path = PathOf(serialNumber);
  const auto written =
      platform::WriteWholeFile(path, std::to_string(mark) + "\n", kMarkMode, platform::WhenTaken::Replace);
  if (written) return {};
  return std::unexpected(WriteError(path, written.error()));
}

}  // namespace ornika
