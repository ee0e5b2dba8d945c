// Log entries for systemd's journal. When the service runs under systemd, its standard output is
// a stream into the journal (JOURNAL_STREAM names that stream's device and inode); every line
// written there becomes one journal entry at the unit's default priority, and a panic's stack
// trace becomes entries of its own. So when standard output is the journal, each entry is sent
// to the journal's socket instead, as one entry with the level's priority, the source place of
// the logging call and the message (with a panic's stack trace) once, without the time and level
// that the journal records anyway. Anywhere else standard output keeps the plain lines.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logging/logger.hpp"

namespace ornika {

// The journal's socket for entries of its native protocol.
inline constexpr const char* kJournalSocketPath = "/run/systemd/journal/socket";

// The journal's priorities (those of syslog): DEBUG 7, INFO 6, WARN 4, ERROR 3, PANIC 2.
int JournalPriority(Level level);

// The device and inode that JOURNAL_STREAM gives ("8:12345"), or nullopt when it is not of that
// form.
std::optional<std::pair<std::uint64_t, std::uint64_t>> ParseJournalStream(std::string_view value);

using JournalFields = std::vector<std::pair<std::string_view, std::string_view>>;

// The fields of one entry in the journal's native form: "NAME=value\n", or for a value that holds
// a line feed "NAME\n", its length as 64-bit little-endian, the value and "\n".
std::string EncodeJournalEntry(const JournalFields& fields);

// The fields the service sends for one record: PRIORITY, CODE_FILE, CODE_LINE, SYSLOG_IDENTIFIER
// and MESSAGE (the message, then a line feed and the stack trace for a panic).
std::string EncodeJournalRecord(const LogRecord& record, std::string_view identifier);

// Whether `fd` is the stream that `journalStream` (the value of JOURNAL_STREAM, or null) names.
// Windows: never.
bool IsJournalStream(int fd, const char* journalStream);

// The console output for standard output `fd`: the journal output when `journalStream` (the
// value of JOURNAL_STREAM, or null) names `fd`'s device and inode, else plain lines on `fd`.
// The journal output sends to `socketPath`; an entry it cannot send goes to `fd` as a plain line,
// so that nothing is lost while the journal's socket is away. Windows: always plain lines.
std::shared_ptr<LogOutput> NewConsoleOutput(int fd, const char* journalStream,
                                            const std::string& socketPath = kJournalSocketPath);

}  // namespace ornika
