/*
 * Stands in for the C library: the extern "C" functions take their results from the one
 * FakeWormLibrary that Fake() returns and note their calls in its event list. Tests set the
 * results first, run the code, then examine events, counters and captured arguments. The event
 * logger writes to the same list, so the order of log entries and library calls can be checked
 * together. Info records outlive their release, which makes a late query or a second free
 * countable instead of undefined.
 */
#include "worm/fake_worm_library.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "support/memory_log_output.hpp"

// Has no meaningful content; only the address of the single instance matters.
struct WormContext {
  int unused = 0;
};

namespace ornika::test {

// Deriving from WormInfo lets the functions below cast the pointer they are given back to the full
// record. The record holds its own copies of the data, and the info functions hand out pointers
// into them.
struct FakeRecord : WormInfo {
  bool freed = false;
  Bytes serial;
  std::string identifier;
  Bytes raw;
};

namespace {

WormContext theHandle;

// Written over a record's data when it is freed, so code that kept a pointer instead of a copy
// sees wrong bytes.
constexpr unsigned char kScribble = 0xEE;

void Record(std::string event) { Fake().events.push_back(std::move(event)); }

// The record behind a WormInfo, counting a query of one already freed.
const FakeRecord* Queried(const WormInfo* info, const char* name) {
  Record(name);
  const auto* record = static_cast<const FakeRecord*>(info);
  // Reading the flag of a freed record is valid because the fake owns the record until it is
  // reset.
  if (record->freed) ++Fake().queriesOfFreedRecords;
  return record;
}

// "... duration: 12ms" becomes "... duration: Nms": how long a call took is not the fake's to say.
std::string WithoutDuration(std::string message) {
  constexpr std::string_view kLabel = "duration: ";
  const auto at = message.find(kLabel);
  if (at == std::string::npos) return message;
  // In "duration: 12ms" the digits start at 10 and end at 12, so those two characters become "N".
  const auto digits = at + kLabel.size();
  const auto end = message.find_first_not_of("0123456789", digits);
  // Without digits, or with anything but "ms" behind them, the message stays as it is: "duration:
  // 1.5s" stops at the point and is not changed.
  if (end == digits || end == std::string::npos || message.compare(end, 2, "ms") != 0) return message;
  return message.replace(digits, end - digits, "N");
}

}  // namespace

WormContext* FakeWormLibrary::Handle() { return &theHandle; }

// Assigning a fresh object also destroys the records, so no WormInfo pointer from before may be
// used afterwards. References to the fake itself stay valid.
void FakeWormLibrary::Reset() { *this = FakeWormLibrary(); }

FakeWormLibrary& Fake() {
  // The C functions have no parameter for test state, so they share this instance, built on first
  // use.
  static FakeWormLibrary fake;
  return fake;
}

Result<void> EventLogOutput::Write(std::string_view line) {
  std::string text(line);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  const LogEntry entry = ParseLogEntry(text);
  // The time is dropped and the duration masked, which leaves events that can be compared between
  // runs.
  Record(entry.level + " " + WithoutDuration(entry.message));
  return {};
}

Logger NewEventLogger() {
  Logger::Options options;
  // The lowest level is set to debug so that debug entries also become events.
  options.minLevel = Level::Debug;
  options.outputs.push_back(std::make_shared<EventLogOutput>());
  return Logger(std::move(options));
}

}  // namespace ornika::test

using ornika::test::Fake;
using ornika::test::FakeRecord;
using ornika::test::Record;

extern "C" {

worm_result worm_init(WormContext** context, const char* mountPoint) {
  Record("worm_init");
  Fake().initPath = mountPoint;
  // A failed init is still an event, but it leaves the caller's pointer untouched and counts no
  // open context.
  if (Fake().initResult != WORM_ERROR_NOERROR) return Fake().initResult;
  *context = Fake().Handle();
  ++Fake().contextsOpen;
  return WORM_ERROR_NOERROR;
}

worm_result worm_cleanup(WormContext* context) {
  Record("worm_cleanup");
  // Only the handle given out by init lowers the count, and it does so even when the configured
  // result is an error.
  if (context == Fake().Handle()) --Fake().contextsOpen;
  return Fake().cleanupResult;
}

const char* worm_getVersion(void) {
  Record("worm_getVersion");
  return Fake().version;
}

worm_result worm_keepalive_configure(WormContext* /*context*/, int interval) {
  Record("worm_keepalive_configure " + std::to_string(interval));
  Fake().keepAliveInterval = interval;
  return Fake().keepAliveResult;
}

WormInfo* worm_info_new(WormContext* context) {
  Record("worm_info_new");
  if (Fake().infoNewReturnsNull) return nullptr;
  auto record = std::make_unique<FakeRecord>();
  record->context = context;
  ++Fake().recordsMade;
  Fake().records.push_back(std::move(record));
  // The record lives on the heap, so this pointer stays valid while the list grows.
  return Fake().records.back().get();
}

worm_result worm_info_read(WormInfo* info) {
  Record("worm_info_read");
  // A failed read leaves the record without data.
  if (Fake().infoReadResult != WORM_ERROR_NOERROR) return Fake().infoReadResult;
  auto* record = static_cast<FakeRecord*>(info);
  // Copies are taken here, so changing the fake later does not alter a record already read.
  record->serial = Fake().serialNumber;
  record->identifier = Fake().customizationIdentifier;
  record->raw = Fake().rawInfo;
  record->hasData = 1;
  return WORM_ERROR_NOERROR;
}

void worm_info_free(WormInfo* info) {
  Record("worm_info_free");
  auto* record = static_cast<FakeRecord*>(info);
  if (record->freed) {
    // Returning here keeps recordsFreed a count of distinct records, comparable with recordsMade.
    ++Fake().doubleFrees;
    return;
  }
  record->freed = true;
  ++Fake().recordsFreed;
  // Filling keeps size and storage, so pointers handed out earlier still point to readable memory.
  std::fill(record->serial.begin(), record->serial.end(), ornika::test::kScribble);
  std::fill(record->identifier.begin(), record->identifier.end(), static_cast<char>(ornika::test::kScribble));
  std::fill(record->raw.begin(), record->raw.end(), ornika::test::kScribble);
}

void worm_info_raw(const WormInfo* info, const unsigned char** data, worm_uint* length) {
  const FakeRecord* record = ornika::test::Queried(info, "worm_info_raw");
  // The caller's pointer and length stay as they were, though the query is still recorded.
  if (Fake().rawNull) return;
  *data = record->raw.data();
  *length = record->raw.size();
}

void worm_info_tseSerialNumber(const WormInfo* info, const unsigned char** serial, worm_uint* length) {
  const FakeRecord* record = ornika::test::Queried(info, "worm_info_tseSerialNumber");
  if (Fake().serialNull) return;
  *serial = record->serial.data();
  *length = record->serial.size();
}

void worm_info_customizationIdentifier(const WormInfo* info, const unsigned char** identifier, int* length) {
  const FakeRecord* record = ornika::test::Queried(info, "worm_info_customizationIdentifier");
  if (Fake().identifierNull) return;
  *identifier = reinterpret_cast<const unsigned char*>(record->identifier.data());
  *length = static_cast<int>(record->identifier.size());
}

int worm_info_isDevelopmentFirmware(const WormInfo* info) {
  ornika::test::Queried(info, "worm_info_isDevelopmentFirmware");
  return Fake().developmentFirmware;
}

worm_uint worm_info_certificateExpirationDate(const WormInfo* info) {
  ornika::test::Queried(info, "worm_info_certificateExpirationDate");
  return Fake().certificateExpirationDate;
}

worm_result sendCommandWithLength(WormContext* /*context*/, unsigned char* command, uint16_t commandLength,
                                  unsigned char* response, uint16_t* responseLength) {
  Record("sendCommandWithLength " + std::to_string(commandLength));
  Fake().command.assign(command, command + commandLength);
  // On entry this is the size of the caller's buffer; it is saved before the reply length
  // overwrites it.
  Fake().responseCapacity = *responseLength;
  if (Fake().sendResult != WORM_ERROR_NOERROR) return Fake().sendResult;
  // Limits the copy to the caller's buffer: a reply of 10 bytes with room for 4 copies 4. A
  // configured reported length can differ from the number copied.
  const std::size_t n = std::min<std::size_t>(Fake().response.size(), *responseLength);
  std::memcpy(response, Fake().response.data(), n);
  *responseLength = Fake().reportedResponseLength.value_or(static_cast<std::uint16_t>(n));
  return WORM_ERROR_NOERROR;
}

worm_result readWormStore(WormContext* /*context*/, unsigned char* buffer, file_offset_t offset, size_t blockCount) {
  Record("readWormStore " + std::to_string(offset) + " " + std::to_string(blockCount));
  Fake().offset = offset;
  Fake().blockCount = blockCount;
  if (Fake().readResult != WORM_ERROR_NOERROR) return Fake().readResult;
  // Blocks are 512 bytes. For one block, 700 fill bytes are cut to 512, while 100 fill bytes leave
  // the other 412 of the buffer untouched.
  const std::size_t n = std::min(Fake().readFill.size(), blockCount * 512);
  std::memcpy(buffer, Fake().readFill.data(), n);
  return WORM_ERROR_NOERROR;
}

worm_result writeWormStore(WormContext* /*context*/, file_offset_t offset, const unsigned char* data,
                           size_t blockCount) {
  Record("writeWormStore " + std::to_string(offset) + " " + std::to_string(blockCount));
  Fake().offset = offset;
  Fake().blockCount = blockCount;
  // Reads blockCount times 512 bytes, so data must hold that many. They are captured even when the
  // configured result is a failure.
  Fake().written.assign(data, data + blockCount * 512);
  return Fake().writeResult;
}

}  // extern "C"
