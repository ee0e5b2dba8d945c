/*
 * Turns log records into the bytes of the journal's native protocol and reads the device and inode
 * pair that identifies a journal stream. EncodeJournalRecord picks the fields and
 * EncodeJournalEntry lays them out; nothing here opens or writes to a descriptor.
 */
#include "logging/journal_output.hpp"

#include <charconv>

namespace ornika {

int JournalPriority(Level level) {
  switch (level) {
    case Level::Debug:
      return 7;
    case Level::Info:
      return 6;
    case Level::Warn:
      return 4;
    case Level::Error:
      return 3;
    case Level::Panic:
      return 2;
  }
  return 6;
}

namespace {

// The whole text must be one number: an empty text, a sign, a space, trailing characters or a
// value beyond 64 bits gives nullopt.
std::optional<std::uint64_t> ParseDecimal(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Lowest byte first on every machine: 258 becomes 02 01 and six zero bytes.
void AppendLittleEndian64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) {
    out += static_cast<char>(value & 0xFFU);
    value >>= 8U;
  }
}

}  // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>> ParseJournalStream(std::string_view value) {
  const auto colon = value.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto device = ParseDecimal(value.substr(0, colon));
  const auto inode = ParseDecimal(value.substr(colon + 1));
  if (!device || !inode) return std::nullopt;
  return std::make_pair(*device, *inode);
}

std::string EncodeJournalEntry(const JournalFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    out += name;
    if (value.find('\n') == std::string_view::npos) {
      out += '=';
      out += value;
    } else {
      out += '\n';
      // The length covers the value alone, not the line feed that ends the field.
      AppendLittleEndian64(out, value.size());
      out += value;
    }
    out += '\n';
  }
  return out;
}

std::string EncodeJournalRecord(const LogRecord& record, std::string_view identifier) {
  std::string message(record.message);
  if (!record.stackTrace.empty()) {
    message += '\n';
    message += record.stackTrace;
  }
  const std::string priority = std::to_string(JournalPriority(record.level));
  const std::string line = std::to_string(record.sourceLine);
  // The fields are views, so `message`, `priority` and `line` must stay alive and unchanged until
  // the entry is encoded.
  JournalFields fields = {{"PRIORITY", priority}, {"SYSLOG_IDENTIFIER", identifier}};
  if (!record.sourceFile.empty()) {
    fields.emplace_back("CODE_FILE", record.sourceFile);
    fields.emplace_back("CODE_LINE", line);
  }
  fields.emplace_back("MESSAGE", message);
  return EncodeJournalEntry(fields);
}

}  // namespace ornika
