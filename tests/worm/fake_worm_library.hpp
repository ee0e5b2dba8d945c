// A scriptable stand-in for the TSE library, compiled into the access layer's tests in place of
// any real library. It records every call (and, through EventLogOutput, every log line) in one
// ordered event list, keeps every information record it made until the next Reset so that
// double frees and queries of freed records are counted instead of crashing, and scribbles over a
// record's bytes when it is freed, so that a result still pointing into it would show.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "logging/logger.hpp"
#include "worm_library.h"

namespace ornika::test {

struct FakeRecord;

struct FakeWormLibrary {
  // Scripted result codes, 0 for success.
  worm_result initResult = WORM_ERROR_NOERROR;
  worm_result cleanupResult = WORM_ERROR_NOERROR;
  worm_result keepAliveResult = WORM_ERROR_NOERROR;
  worm_result infoReadResult = WORM_ERROR_NOERROR;
  worm_result sendResult = WORM_ERROR_NOERROR;
  worm_result readResult = WORM_ERROR_NOERROR;
  worm_result writeResult = WORM_ERROR_NOERROR;
  bool infoNewReturnsNull = false;

  // Answers of the information queries; a `...Null` flag leaves the out-parameters untouched.
  Bytes serialNumber{0x01, 0xAB};
  bool serialNull = false;
  std::string customizationIdentifier = "NEBK";
  bool identifierNull = false;
  int developmentFirmware = 0;
  worm_uint certificateExpirationDate = 4102444800;
  Bytes rawInfo{0x10, 0x20, 0x30};
  bool rawNull = false;

  // The command answer: `response` is written into the buffer (never beyond the capacity) and
  // its length reported, unless `reportedResponseLength` says otherwise.
  Bytes response{0xCA, 0xFE};
  std::optional<std::uint16_t> reportedResponseLength;
  // What a store read writes at the start of the caller's buffer.
  Bytes readFill{0x5A};
  const char* version = "fake TSE library 9.9";

  // What the layer passed in.
  std::string initPath;
  Bytes command;
  std::uint16_t responseCapacity = 0;
  file_offset_t offset = 0;
  std::size_t blockCount = 0;
  Bytes written;
  int keepAliveInterval = 0;

  // Counters.
  int contextsOpen = 0;
  int recordsMade = 0;
  int recordsFreed = 0;
  int doubleFrees = 0;
  int queriesOfFreedRecords = 0;

  // Library calls ("worm_info_read", "readWormStore 512 2", ...) and log lines ("DEBUG
  // SendCommand start"), in the order they happened; durations read "duration: Nms".
  std::vector<std::string> events;

  std::vector<std::unique_ptr<FakeRecord>> records;

  WormContext* Handle();
  void Reset();
};

// The one fake, reset by each test.
FakeWormLibrary& Fake();

// A log output that adds each line, as "LEVEL message", to the fake's event list.
class EventLogOutput final : public LogOutput {
 public:
  Result<void> Write(std::string_view line) override;
};

// A logger at level debug writing into the fake's event list.
Logger NewEventLogger();

}  // namespace ornika::test
