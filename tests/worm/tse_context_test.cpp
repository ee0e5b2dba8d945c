/*
 * Runs a TSE context against the scripted fake library and checks three things: the value or error
 * returned, the arguments that reached the library, and the order of library calls and log lines.
 * The fake is shared state: a test scripts it through its fields, calls the context, then reads
 * back what the fake recorded. The fixture resets it around the test, and its helper for opening a
 * context also clears the event list, so an expected list starts with the operation under test. A
 * table of operations holds their success and failure traces, so one test can take them all
 * through the same steps; the later tests cover individual answers, sizes and limits.
 */
#include "worm/tse_context.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/format.hpp"
#include "common/panic.hpp"
#include "worm/error.hpp"
#include "worm/fake_worm_library.hpp"
#include "worm/limits.hpp"

namespace ornika {
namespace {

using test::Fake;
using test::FakeWormLibrary;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr const char* kMountpoint = "/media/tse/A";

// Success or the error, without the result.
template <class T>
Result<void> OutcomeOf(const Result<T>& result) {
  // Only the error is carried over. Dropping the value lets operations with different result types
  // share the one signature in Operation::run.
  if (!result) return std::unexpected(result.error());
  return {};
}

// The ASSERT here leaves only this helper, not the calling test. A caller that goes on to read the
// error must therefore check for failure itself.
void ExpectWormError(const Result<void>& outcome, const std::string& msg, std::int32_t code) {
  ASSERT_FALSE(outcome) << "no error";
  EXPECT_EQ(outcome.error().Kind(), ErrorKind::TSELibrary);
  EXPECT_EQ(outcome.error().Message(), msg);
  EXPECT_EQ(outcome.error().LibraryCode(), code);
}

// Takes a bare error, for results such as that of NewWormContext whose success type is not void,
// and wraps it so that both forms go through the same checks.
void ExpectWormError(const Error& err, const std::string& msg, std::int32_t code) {
  ExpectWormError(Result<void>(std::unexpected(err)), msg, code);
}

class WormContextTest : public ::testing::Test {
 protected:
  // Scripted results, counters and events live in the one fake and would otherwise carry over from
  // one test to the next.
  void SetUp() override { Fake().Reset(); }
  // Contexts local to a test body are already destroyed here, so their cleanup call still reaches
  // the fake before the reset wipes it.
  void TearDown() override { Fake().Reset(); }

  // A context on the fake library, with the events of opening it forgotten.
  std::unique_ptr<TSEContext> Open() {
    auto opened = NewWormContext(kMountpoint, logger_);
    if (!opened) {
      // ASSERT macros need a function returning void, so the failure is added by hand and null
      // returned. Callers have to check for null before using the context.
      ADD_FAILURE() << "opening failed: " << opened.error().Text();
      return nullptr;
    }
    // Opening leaves "worm_init" and a debug line in the list. Without this, the exact event lists
    // compared later would not match.
    Fake().events.clear();
    return std::move(*opened);
  }

  // Every information record made so far was released exactly once, and none was queried after.
  static void ExpectRecordsReleasedOnce() {
    // Compares against the records made since the last Reset, so it also holds, as 0 equal to 0,
    // for operations that read no information record.
    EXPECT_EQ(Fake().recordsFreed, Fake().recordsMade);
    EXPECT_EQ(Fake().doubleFrees, 0);
    EXPECT_EQ(Fake().queriesOfFreedRecords, 0);
  }

  // Log lines go into the same list as library calls, which is what lets the tests check their
  // order relative to each other. As a fixture member it outlives contexts local to a test body.
  Logger logger_ = test::NewEventLogger();
};

// ---- Every operation, success and failure ---------------------------------------------------

struct Operation {
  const char* name;
  std::function<Result<void>(TSEContext&)> run;
  // A pointer to member rather than a pointer into the fake: the table names the field, and the
  // test applies it to Fake() when it needs it.
  worm_result FakeWormLibrary::*result;  // the scripted result that makes it fail
  // The message without the code. The error's full text adds it, as in "Worm info read failed
  // (error: 3)".
  const char* msg;
  // The complete list, compared element by element, so an extra log line or library call in an
  // operation fails the test too.
  std::vector<std::string> successEvents;
  // The events of a failure with the code's decimal text.
  std::function<std::vector<std::string>(const std::string&)> failureEvents;
};

// The trace shared by the information operations, which differ only in the query. The query has to
// come between the read and the free, because the answer lives in the record.
std::vector<std::string> InfoEvents(const char* query) {
  return {"worm_info_new", "DEBUG ReadWormInfo start", "worm_info_read", "DEBUG ReadWormInfo end, duration: Nms", query,
          "worm_info_free"};
}

// After a failed read nothing is queried, yet the record is still freed. The error line comes
// before the free.
std::vector<std::string> InfoFailureEvents(const std::string& code) {
  return {"worm_info_new",
          "DEBUG ReadWormInfo start",
          "worm_info_read",
          "DEBUG ReadWormInfo end, duration: Nms",
          "ERROR Reading info failed, error:" + code,
          "worm_info_free"};
}

std::vector<Operation> Operations() {
  // Three bytes, which is where the 3 in "sendCommandWithLength 3" comes from.
  const Bytes command{1, 2, 3};
  // 600 bytes do not fit one 512-byte block, so the write is expected as two blocks:
  // "writeWormStore 512 2" is offset 512, block count 2. The lambda captures the data by value
  // because it outlives this function.
  const Bytes data(600, 0x42);
  return {
      {"GetSerialNumber", [](TSEContext& c) { return OutcomeOf(c.GetSerialNumber()); },
       &FakeWormLibrary::infoReadResult, "Worm info read failed", InfoEvents("worm_info_tseSerialNumber"),
       InfoFailureEvents},
      {"CustomizationIdentifier", [](TSEContext& c) { return OutcomeOf(c.CustomizationIdentifier()); },
       &FakeWormLibrary::infoReadResult, "Worm info read failed", InfoEvents("worm_info_customizationIdentifier"),
       InfoFailureEvents},
      {"IsDevelopmentFirmware", [](TSEContext& c) { return OutcomeOf(c.IsDevelopmentFirmware()); },
       &FakeWormLibrary::infoReadResult, "Worm info read failed", InfoEvents("worm_info_isDevelopmentFirmware"),
       InfoFailureEvents},
      {"CertificateExpirationDate", [](TSEContext& c) { return OutcomeOf(c.CertificateExpirationDate()); },
       &FakeWormLibrary::infoReadResult, "Worm info read failed", InfoEvents("worm_info_certificateExpirationDate"),
       InfoFailureEvents},
      {"ReadInfo", [](TSEContext& c) { return OutcomeOf(c.ReadInfo()); }, &FakeWormLibrary::infoReadResult,
       "Worm info read failed", InfoEvents("worm_info_raw"),
       [](const std::string& code) {
         // ReadInfo logs a second time, after the record is freed, and with the error's full text
         // instead of the bare code. For code 3 the list ends with "error:3", the free, then
         // "error:Worm info read failed (error: 3)".
         auto events = InfoFailureEvents(code);
         events.push_back("ERROR Reading info failed, error:Worm info read failed (error: " + code + ")");
         return events;
       }},
      {"SendCommand",
       [command](TSEContext& c) { return OutcomeOf(c.SendCommand(command)); },
       &FakeWormLibrary::sendResult,
       "Send command with length failed",
       {"DEBUG SendCommand start", "sendCommandWithLength 3", "DEBUG SendCommand end, duration: Nms"},
       [](const std::string& code) {
         // A failed command is logged at level debug, unlike the other operations, whose failures
         // are logged as errors.
         return std::vector<std::string>{"DEBUG SendCommand start", "sendCommandWithLength 3",
                                         "DEBUG SendCommand end, duration: Nms", "DEBUG Send command error:" + code};
       }},
      {"ReadWormStore",
       [](TSEContext& c) { return OutcomeOf(c.ReadWormStore(1024, 2)); },
       &FakeWormLibrary::readResult,
       "Read worm store failed",
       {"DEBUG ReadWormStore start", "readWormStore 1024 2", "DEBUG ReadWormStore end, duration: Nms"},
       [](const std::string& code) {
         // The end line with the duration is written on failure as well, ahead of the error line.
         return std::vector<std::string>{"DEBUG ReadWormStore start", "readWormStore 1024 2",
                                         "DEBUG ReadWormStore end, duration: Nms",
                                         "ERROR Read worm store, error:" + code};
       }},
      {"WriteWormStore",
       [data](TSEContext& c) { return c.WriteWormStore(data, 512); },
       &FakeWormLibrary::writeResult,
       "Write worm store failed",
       {"DEBUG WriteWormStore start", "writeWormStore 512 2", "DEBUG WriteWormStore end, duration: Nms"},
       [](const std::string& code) {
         return std::vector<std::string>{"DEBUG WriteWormStore start", "writeWormStore 512 2",
                                         "DEBUG WriteWormStore end, duration: Nms",
                                         "ERROR Write worm store, error:" + code};
       }},
      {"KeepAliveConfigure",
       [](TSEContext& c) { return c.KeepAliveConfigure(30); },
       &FakeWormLibrary::keepAliveResult,
       "Keep alive configure failed",
       {"worm_keepalive_configure 30"},
       [](const std::string& code) {
         // This operation has no start and end lines, so the library call is the first event.
         return std::vector<std::string>{"worm_keepalive_configure 30", "ERROR Keep alive configure, error:" + code};
       }},
  };
}

TEST_F(WormContextTest, EveryOperationFailsWithTheLibraryCodeAndStaysUsable) {
  // The library's unsigned codes reach the error unchanged, read as signed 32-bit numbers.
  const struct {
    // The unsigned value is reinterpreted, not clamped: 0xFFFFFFFE is 2^32 - 2 and reads as -2,
    // and 0x80000000 reads as the smallest 32-bit number.
    worm_result library;
    std::int32_t code;
  } codes[] = {{WORM_ERROR_IO, 3}, {WORM_ERROR_INVALID_PARAMETER, 1}, {0xFFFFFFFEu, -2}, {0x80000000u, INT32_MIN}};
  for (const auto& op : Operations()) {
    for (const auto& c : codes) {
      SCOPED_TRACE(std::string(op.name) + " with code " + std::to_string(c.code));
      // Starts each pair of operation and code from a clean fake. The context of the previous
      // round went out of scope before this, so its cleanup does not land in the new round.
      Fake().Reset();
      auto context = Open();
      ASSERT_NE(context, nullptr);

      // Member access binds tighter than .*, so this takes op.result first and then assigns that
      // field of the fake.
      Fake().*op.result = c.library;
      const Result<void> failed = op.run(*context);
      ExpectWormError(failed, op.msg, c.code);
      // Repeats the helper's check because the helper cannot end this test, and the next line
      // reads the error.
      ASSERT_FALSE(failed);
      EXPECT_EQ(failed.error().Text(), std::string(op.msg) + " (error: " + std::to_string(c.code) + ")");
      EXPECT_THAT(Fake().events, ElementsAreArray(op.failureEvents(std::to_string(c.code))));

      // The same context answers the next call normally: nothing was left broken or held.
      Fake().*op.result = WORM_ERROR_NOERROR;
      // Drops the failure trace, so that the second run is compared with the success list alone.
      Fake().events.clear();
      EXPECT_TRUE(op.run(*context));
      EXPECT_THAT(Fake().events, ElementsAreArray(op.successEvents));
      ExpectRecordsReleasedOnce();
    }
  }
}

TEST_F(WormContextTest, InformationIsReadAnewForEveryOperation) {
  auto context = Open();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(*context->GetSerialNumber(), "01ab");
  // Changing the answer between two calls on one context exposes a cached serial number: the
  // second call would still give "01ab".
  Fake().serialNumber = {0xFF};
  EXPECT_EQ(*context->GetSerialNumber(), "ff");
  // One record per call, neither shared nor kept for later.
  EXPECT_EQ(Fake().recordsMade, 2);
  ExpectRecordsReleasedOnce();
}

// ---- Opening, closing, version ----------------------------------------------------------------

TEST_F(WormContextTest, OpeningPassesThePathAndLogsTheHandle) {
  auto opened = NewWormContext(kMountpoint, logger_);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(Fake().initPath, kMountpoint);
  // The line contains the handle, which exists only once worm_init has succeeded, so it has to
  // come second.
  EXPECT_THAT(Fake().events, ElementsAre("worm_init", fmt::format("DEBUG Initialized worm context {} (mountpoint: {}):",
                                                                  fmt::ptr(Fake().Handle()), kMountpoint)));
  EXPECT_EQ((*opened)->GetMountpoint(), kMountpoint);
}

TEST_F(WormContextTest, FailedOpeningGivesNoContextAndOneErrorLine) {
  for (const auto& [library, code] : {std::pair{WORM_ERROR_IO, 3}, std::pair{0xFFFFFFFEu, -2}}) {
    SCOPED_TRACE(code);
    Fake().Reset();
    Fake().initResult = library;
    const auto failed = NewWormContext(kMountpoint, logger_);
    ASSERT_FALSE(failed.has_value());
    ExpectWormError(failed.error(), "Worm init failed", code);
    // No "worm_cleanup" may appear: a failed init leaves no library context to release.
    EXPECT_THAT(Fake().events, ElementsAre("worm_init", "ERROR Worm init failed, error: " + std::to_string(code)));
    EXPECT_EQ(Fake().contextsOpen, 0);
  }
}

TEST_F(WormContextTest, FreeLogsBeforeCleanupAndIgnoresItsResult) {
  for (const worm_result cleanup : {WORM_ERROR_NOERROR, WORM_ERROR_IO}) {
    SCOPED_TRACE(cleanup);
    Fake().Reset();
    Fake().cleanupResult = cleanup;
    auto context = Open();
    ASSERT_NE(context, nullptr);
    context->Free();
    // Free logs the handle while the library context is still open. The expected events are the
    // same for both cleanup results, so a failing cleanup adds no error line.
    EXPECT_THAT(Fake().events, ElementsAre(fmt::format("DEBUG Freeing worm context {} (mountpoint: {}):",
                                                       fmt::ptr(Fake().Handle()), kMountpoint),
                                           "worm_cleanup"));
    EXPECT_EQ(Fake().contextsOpen, 0);
    // The mountpoint can still be asked for after Free.
    EXPECT_EQ(context->GetMountpoint(), kMountpoint);
    context.reset();  // destroying a freed context does not clean up again
    EXPECT_EQ(Fake().contextsOpen, 0);
  }
}

TEST_F(WormContextTest, DestroyingWithoutFreeStillReleasesTheLibraryContext) {
  auto context = Open();
  ASSERT_NE(context, nullptr);
  context.reset();
  EXPECT_EQ(Fake().contextsOpen, 0);
  // Destruction alone releases the library context without the "Freeing" line that Free writes.
  EXPECT_THAT(Fake().events, ElementsAre("worm_cleanup"));
}

TEST_F(WormContextTest, LibraryVersionIsCopiedAndNullGivesEmptyText) {
  EXPECT_EQ(GetLibraryVersion(), "fake TSE library 9.9");
  Fake().version = nullptr;
  // Building a std::string from a null pointer is undefined, so null has to be caught before the
  // copy.
  EXPECT_EQ(GetLibraryVersion(), "");
}

// ---- Information answers ----------------------------------------------------------------------

TEST_F(WormContextTest, SerialNumberBytesBecomeLowerCaseHex) {
  Bytes everyByte;
  std::string everyByteHex;
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) {
    everyByte.push_back(static_cast<std::uint8_t>(b));
    // Two digits and the terminating zero that snprintf writes.
    char digits[3];
    // The width of two keeps the leading zero: 5 becomes "05", not "5".
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(b));
    everyByteHex += digits;
  }
  const struct {
    const char* name;
    Bytes serial;
    // Makes the fake leave the out-parameters untouched. That case still scripts a serial byte, so
    // the empty result comes from the flag and not from an empty serial.
    bool null;
    std::string want;
  } cases[] = {
      {"two bytes", {0x01, 0xAB}, false, "01ab"},
      {"empty", {}, false, ""},
      {"left null by the library", {0x01}, true, ""},
      {"every byte value", everyByte, false, everyByteHex},
  };
  auto context = Open();
  ASSERT_NE(context, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fake().serialNumber = c.serial;
    Fake().serialNull = c.null;
    const auto serial = context->GetSerialNumber();
    ASSERT_TRUE(serial.has_value());
    EXPECT_EQ(*serial, c.want);
  }
  ExpectRecordsReleasedOnce();
}

TEST_F(WormContextTest, CustomizationIdentifierAndRawInfoAreCopiedUnchanged) {
  auto context = Open();
  ASSERT_NE(context, nullptr);
  // The explicit length of 7 keeps the zero byte and what follows it; without it the string would
  // end after "NE". A copy that stops at the first zero, or trims the trailing space and newline,
  // fails here.
  const std::string identifier("NE\0BK \n", 7);
  Fake().customizationIdentifier = identifier;
  Fake().rawInfo = Bytes(512, 0x77);
  // The fake scribbles over a record's bytes when it is freed: the results are still intact.
  EXPECT_EQ(*context->CustomizationIdentifier(), identifier);
  EXPECT_EQ(*context->ReadInfo(), Bytes(512, 0x77));

  // The scripted bytes stay in place; only the flags change, so the empty results show how an
  // unset pointer is handled.
  Fake().identifierNull = true;
  Fake().rawNull = true;
  EXPECT_EQ(*context->CustomizationIdentifier(), "");
  EXPECT_THAT(*context->ReadInfo(), IsEmpty());
  ExpectRecordsReleasedOnce();
}

TEST_F(WormContextTest, DevelopmentFirmwareIsAnyNonzeroAnswer) {
  auto context = Open();
  ASSERT_NE(context, nullptr);
  // The answers 2 and -1 catch a comparison with exactly 1.
  for (const auto& [answer, want] : {std::pair{0, false}, {1, true}, {2, true}, {-1, true}}) {
    SCOPED_TRACE(answer);
    Fake().developmentFirmware = answer;
    EXPECT_EQ(*context->IsDevelopmentFirmware(), want);
  }
}

TEST_F(WormContextTest, CertificateExpirationIsSignedSecondsSince1970Utc) {
  using std::chrono::ceil, std::chrono::floor, std::chrono::seconds, std::chrono::sys_days, std::chrono::system_clock,
      std::chrono::year;
  // The answer is unsigned but read as signed: all bits set is -1, one second before 1970. The two
  // extreme answers lie outside a clock that counts in units finer than a second. The expected
  // ends are rounded inwards to whole seconds, down at the maximum and up at the minimum, so that
  // they stay representable.
  const struct {
    worm_uint answer;
    system_clock::time_point want;
  } cases[] = {
      {0, system_clock::time_point{}},  // 1970-01-01 00:00:00 UTC
      {4102444800, sys_days{year{2100} / 1 / 1}},
      {0xFFFFFFFFFFFFFFFFu, sys_days{year{1970} / 1 / 1} - seconds(1)},
      // Beyond the clock's range the answer is held at its end instead of overflowing.
      {0x7FFFFFFFFFFFFFFFu, floor<seconds>(system_clock::time_point::max())},
      {0x8000000000000000u, ceil<seconds>(system_clock::time_point::min())},
  };
  auto context = Open();
  ASSERT_NE(context, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Fake().certificateExpirationDate = c.answer;
    EXPECT_EQ(*context->CertificateExpirationDate(), c.want);
  }
}

TEST_F(WormContextTest, UnallocatableRecordIsAPanicForEveryInformationOperation) {
  const std::function<void(TSEContext&)> operations[] = {
      [](TSEContext& c) { (void)c.GetSerialNumber(); },
      [](TSEContext& c) { (void)c.CustomizationIdentifier(); },
      [](TSEContext& c) { (void)c.IsDevelopmentFirmware(); },
      [](TSEContext& c) { (void)c.CertificateExpirationDate(); },
      [](TSEContext& c) { (void)c.ReadInfo(); },
  };
  auto context = Open();
  ASSERT_NE(context, nullptr);
  for (std::size_t i = 0; i < std::size(operations); ++i) {
    SCOPED_TRACE(i);
    Fake().events.clear();
    Fake().infoNewReturnsNull = true;
    // Caught by hand instead of with EXPECT_THROW so that the panic's text can be checked as well.
    try {
      operations[i](*context);
      ADD_FAILURE() << "no panic";
    } catch (const Panic& panic) {
      EXPECT_STREQ(panic.what(), "Allocating info failed");
    }
    // Neither a read nor a free follows, as there is no record to work on.
    EXPECT_THAT(Fake().events, ElementsAre("worm_info_new", "PANIC Allocating info failed"));
    // Has to be undone before the next call, which would otherwise panic outside the try block.
    Fake().infoNewReturnsNull = false;
    EXPECT_TRUE(context->GetSerialNumber().has_value());  // and the context goes on
  }
  ExpectRecordsReleasedOnce();
}

// ---- Commands -----------------------------------------------------------------------------------

TEST_F(WormContextTest, CommandResponseIsTheReportedLengthNeverBeyondTheBuffer) {
  // Fills the response buffer exactly, so the oversized lengths below have a full buffer to be cut
  // to.
  const Bytes full(kResponseBufferSize, 0x61);
  const struct {
    const char* name;
    Bytes written;
    // With no value the fake reports the number of bytes it wrote. A value replaces only the
    // reported length: 2 with three bytes written gives {1, 2}, while 513 gives the 512 bytes of
    // the buffer and one log line.
    std::optional<std::uint16_t> reported;
    Bytes want;
    bool cutLogged;
  } cases[] = {
      {"as written", {1, 2, 3}, std::nullopt, {1, 2, 3}, false}, {"length 0", {1, 2, 3}, 0, {}, false},
      {"shorter than written", {1, 2, 3}, 2, {1, 2}, false},     {"the whole buffer", full, 512, full, false},
      {"one beyond the buffer", full, 513, full, true},          {"the largest length", full, 65535, full, true},
  };
  auto context = Open();
  ASSERT_NE(context, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fake().events.clear();
    Fake().response = c.written;
    Fake().reportedResponseLength = c.reported;
    const auto response = context->SendCommand({9, 8, 7});
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(*response, c.want);
    EXPECT_EQ(Fake().responseCapacity, kResponseBufferSize);
    EXPECT_EQ(Fake().command, (Bytes{9, 8, 7}));
    // For cases without a reported length the text says 0 bytes; it is then only used to show that
    // no such line was logged.
    const std::string cutLine = fmt::format(
        "ERROR SendCommand: the library reported a response length of {} bytes, more than the 512-byte buffer; "
        "the response is cut to 512 bytes",
        c.reported.value_or(0));
    // Counts the one line instead of comparing the list, because the usual start, call and end
    // events are there too.
    EXPECT_EQ(std::count(Fake().events.begin(), Fake().events.end(), cutLine), c.cutLogged ? 1 : 0);
  }
}

// ---- The WORM store ---------------------------------------------------------------------------

TEST_F(WormContextTest, OffsetsReachTheLibraryWidenedWithTheirSign) {
  // Negative offsets must be sign-extended: -1 becomes 64 set bits, where widening through an
  // unsigned 32-bit type would give 0x00000000FFFFFFFF.
  const struct {
    std::int32_t offset;
    file_offset_t want;
  } cases[] = {
      {0, 0}, {512, 512}, {INT32_MAX, 0x7FFFFFFFu}, {-1, 0xFFFFFFFFFFFFFFFFu}, {INT32_MIN, 0xFFFFFFFF80000000u},
  };
  auto context = Open();
  ASSERT_NE(context, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    // 1 is not among the expected values, so an offset that never reached the fake cannot pass as
    // correct. It is set again before the write, which would otherwise find the read's value.
    Fake().offset = 1;
    ASSERT_TRUE(context->ReadWormStore(c.offset, 1).has_value());
    EXPECT_EQ(Fake().offset, c.want);
    Fake().offset = 1;
    ASSERT_TRUE(context->WriteWormStore({1}, c.offset));
    EXPECT_EQ(Fake().offset, c.want);
  }
}

TEST_F(WormContextTest, ReadReturnsTheWholeBufferWhateverTheLibraryFilled) {
  auto context = Open();
  ASSERT_NE(context, nullptr);
  Fake().readFill = {1, 2, 3};
  const auto blocks = context->ReadWormStore(0, 3);
  ASSERT_TRUE(blocks.has_value());
  // Three blocks of 512 bytes. The fake fills only the first three bytes, so the other 1533 must
  // be zeros from the context's own buffer, and the result is not shortened to what was filled.
  Bytes want(1536, 0);
  want[0] = 1;
  want[1] = 2;
  want[2] = 3;
  EXPECT_EQ(*blocks, want);
  EXPECT_EQ(Fake().blockCount, 3U);
}

TEST_F(WormContextTest, WritesAreExtendedWithZerosToWholeBlocks) {
  // The block count is the length divided by 512, rounded up: 512 stays 1, 513 becomes 2, 1025
  // becomes 3. The largest write, 32768 blocks, is 16 MiB.
  const struct {
    std::size_t length;
    std::size_t blocks;
  } cases[] = {{1, 1}, {511, 1}, {512, 1}, {513, 2}, {1024, 2}, {1025, 3}, {kMaxWriteLength, 32768}};
  auto context = Open();
  ASSERT_NE(context, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    Bytes data(c.length);
    // Gives values from 1 to 251, never 0, so data cannot be mistaken for padding. As 512 is not a
    // multiple of 251, neighbouring blocks differ and a misplaced block would show.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 251 + 1);
    ASSERT_TRUE(context->WriteWormStore(data, 0));
    EXPECT_EQ(Fake().blockCount, c.blocks);
    // An ASSERT, because the comparisons below step through the written bytes by the data's length
    // and would run past the end of a shorter buffer.
    ASSERT_EQ(Fake().written.size(), c.blocks * kWormBlockSize);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), Fake().written.begin()));
    // Checks the part after the data. For a length that is a multiple of 512 this range is empty
    // and the check holds trivially.
    EXPECT_TRUE(std::all_of(Fake().written.begin() + static_cast<std::ptrdiff_t>(c.length), Fake().written.end(),
                            [](std::uint8_t b) { return b == 0; }));
  }
}

// ---- Limits -----------------------------------------------------------------------------------

TEST_F(WormContextTest, ArgumentsOutsideTheLimitsNeverReachTheLibrary) {
  // Covers both sides of the ranges, including the 32-bit extremes: INT32_MAX blocks times 512
  // does not fit in 32 bits, so the count has to be checked before a buffer size is worked out
  // from it.
  const struct {
    const char* name;
    std::function<Result<void>(TSEContext&)> run;
    const char* msg;
  } cases[] = {
      {"empty command", [](TSEContext& c) { return OutcomeOf(c.SendCommand({})); }, "Send command with length failed"},
      {"command of 65,536 bytes", [](TSEContext& c) { return OutcomeOf(c.SendCommand(Bytes(kMaxCommandLength + 1))); },
       "Send command with length failed"},
      {"no blocks", [](TSEContext& c) { return OutcomeOf(c.ReadWormStore(0, 0)); }, "Read worm store failed"},
      {"negative blocks", [](TSEContext& c) { return OutcomeOf(c.ReadWormStore(0, -1)); }, "Read worm store failed"},
      {"smallest block count", [](TSEContext& c) { return OutcomeOf(c.ReadWormStore(0, INT32_MIN)); },
       "Read worm store failed"},
      {"32,769 blocks", [](TSEContext& c) { return OutcomeOf(c.ReadWormStore(0, kMaxBlockCount + 1)); },
       "Read worm store failed"},
      {"largest block count", [](TSEContext& c) { return OutcomeOf(c.ReadWormStore(0, INT32_MAX)); },
       "Read worm store failed"},
      {"empty write", [](TSEContext& c) { return c.WriteWormStore({}, 0); }, "Write worm store failed"},
      {"write beyond 16 MiB", [](TSEContext& c) { return c.WriteWormStore(Bytes(kMaxWriteLength + 1), 0); },
       "Write worm store failed"},
  };
  auto context = Open();
  ASSERT_NE(context, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fake().events.clear();
    // A rejected argument carries the same message as a failed library call, with the
    // invalid-parameter code, so callers handle one form of error.
    ExpectWormError(c.run(*context), c.msg, WormErrorInvalidParameter);
    // Not even the start line is logged, so the arguments have to be checked before it is written.
    EXPECT_THAT(Fake().events, IsEmpty());
  }
  // Still usable, and the largest allowed values do reach the library.
  const auto response = context->SendCommand(Bytes(kMaxCommandLength, 1));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(Fake().command.size(), kMaxCommandLength);
  const auto blocks = context->ReadWormStore(0, kMaxBlockCount);
  ASSERT_TRUE(blocks.has_value());
  // The largest read and the largest write are the same size: 32768 blocks of 512 bytes.
  EXPECT_EQ(blocks->size(), kMaxWriteLength);
  EXPECT_TRUE(context->WriteWormStore(Bytes(1), 0));
}

TEST_F(WormContextTest, KeepAliveIntervalIsPassedUnchangedAndNotTimed) {
  auto context = Open();
  ASSERT_NE(context, nullptr);
  // Unlike the arguments above, the interval has no limits in this layer: zero and negative values
  // go to the library as they are.
  for (const int interval : {0, 30, -5, INT32_MAX}) {
    SCOPED_TRACE(interval);
    Fake().events.clear();
    EXPECT_TRUE(context->KeepAliveConfigure(interval));
    // A single event also shows that no start or end line with a duration is written.
    EXPECT_THAT(Fake().events, ElementsAre("worm_keepalive_configure " + std::to_string(interval)));
  }
}

}  // namespace
}  // namespace ornika
