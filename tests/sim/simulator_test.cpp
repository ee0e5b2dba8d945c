/*
 * Checks the simulated TSE library call by call through its C interface, using a folder on disk as
 * the device. A test writes the folder's information or control file, opens the folder, makes
 * calls and compares return codes, buffers, the store file and the journal. The information file
 * sets the identity and whether the store is write-once; the control file scripts failures, delay,
 * reported length and journaling, and takes effect while a context is open. The folder object is
 * declared before the OpenedTse, so the context is cleaned up first.
 */
#include "worm_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/sim_test_util.hpp"
#include "support/sim_tse_folder.hpp"

namespace ornika::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// 67108864 bytes, or 131072 blocks. Offsets into the store count bytes and need not be multiples
// of 512, while lengths count blocks.
constexpr std::uint64_t kStoreCapacity = 64ULL * 1024 * 1024;
constexpr std::size_t kBlock = 512;

// The parentheses matter: with braces the vector would hold the two values as its elements.
// Block(0, 3) is 3 * 512 = 1536 zero bytes.
ByteVector Block(unsigned char fill, std::size_t blocks = 1) { return ByteVector(blocks * kBlock, fill); }

// ---- Identity ---------------------------------------------------------------------------------

TEST(SimulatorIdentityTest, EmptyInfoFileGivesTheDefaults) {
  const SimTseFolder tse;
  // The default serial number is derived from the path exactly as given: another spelling of
  // the same folder is another TSE.
  for (const std::string& path : {tse.Path(), tse.Path() + "/"}) {
    SCOPED_TRACE(path);
    const OpenedTse opened(path);
    ASSERT_EQ(opened.InitResult(), WORM_ERROR_NOERROR);
    const InfoAnswers answers = ReadInfoAnswers(opened.Get());
    ASSERT_EQ(answers.code, WORM_ERROR_NOERROR);
    // The trailing slash is hashed too, so the two passes of the loop expect different serial
    // numbers.
    EXPECT_EQ(answers.serialNumber, Sha256(path));
    EXPECT_EQ(answers.customizationIdentifier, "NEBK");
    EXPECT_EQ(answers.developmentFirmware, 0);
    EXPECT_EQ(answers.certificateExpirationDate, 4102444800U);  // 2100-01-01 00:00:00 UTC

    // The derived information block: magic, serial, identifier, flag and expiry at fixed places.
    ASSERT_EQ(answers.info.size(), 512U);
    EXPECT_EQ(std::string(answers.info.begin(), answers.info.begin() + 8), "SIMTSE01");
    // A length byte comes first: 32 for a SHA-256 serial, which then fills bytes 9 to 40.
    EXPECT_EQ(answers.info[8], 32);
    EXPECT_EQ(ByteVector(answers.info.begin() + 9, answers.info.begin() + 41), Sha256(path));
    // The identifier has its own length byte at 73; it does not follow directly on the serial,
    // which ends at byte 40.
    EXPECT_EQ(answers.info[73], 4);
    EXPECT_EQ(std::string(answers.info.begin() + 74, answers.info.begin() + 78), "NEBK");
    const ByteVector expiry(answers.info.begin() + 110, answers.info.begin() + 118);
    // Eight bytes, most significant first: 4102444800 is 0xF4865700, so the upper four are zero.
    EXPECT_EQ(expiry, (ByteVector{0, 0, 0, 0, 0xF4, 0x86, 0x57, 0x00}));
  }
}

// Hex digits of either case are taken, absent members fall back to their defaults and unknown ones
// are ignored. An empty serial is a value of its own and does not bring back the default derived
// from the path. The expiry uses the full unsigned 64 bits, up to 18446744073709551615.
TEST(SimulatorIdentityTest, MembersAreAnsweredAsWritten) {
  const struct {
    const char* info;
    ByteVector serial;
    // A std::string rather than a C string, because one identifier holds a zero byte. That text is
    // 8 bytes long: three letters, two bytes for the accented letter in UTF-8, a space, the zero
    // and the x.
    std::string identifier;
    int development;
    worm_uint expiry;
  } cases[] = {
      {R"({"serialNumber": "01AB", "customizationIdentifier": "XYZ1", "developmentFirmware": 2,
           "certificateExpirationDate": 0})",
       {0x01, 0xAB},
       "XYZ1",
       2,
       0},
      {R"({"serialNumber": "", "developmentFirmware": -1, "certificateExpirationDate": 18446744073709551615})",
       {},
       "NEBK",
       -1,
       18446744073709551615ULL},
      {R"({"customizationIdentifier": "Caf\u00e9 \u0000x", "serialNumber": "ff"})",
       {0xFF},
       std::string("Caf\xC3\xA9 \0x", 8),
       0,
       4102444800ULL},
      {R"({"unknownMember": [1, 2], "serialNumber": "00"})", {0x00}, "NEBK", 0, 4102444800ULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info);
    const SimTseFolder tse(c.info);
    const OpenedTse opened(tse.Path());
    ASSERT_EQ(opened.InitResult(), WORM_ERROR_NOERROR);
    const InfoAnswers answers = ReadInfoAnswers(opened.Get());
    ASSERT_EQ(answers.code, WORM_ERROR_NOERROR);
    EXPECT_EQ(answers.serialNumber, c.serial);
    EXPECT_EQ(answers.customizationIdentifier, c.identifier);
    EXPECT_EQ(answers.developmentFirmware, c.development);
    EXPECT_EQ(answers.certificateExpirationDate, c.expiry);
  }
}

TEST(SimulatorIdentityTest, InfoMemberIsTheRawBlock) {
  const SimTseFolder tse(R"({"info": "AAEC/w=="})");
  const OpenedTse opened(tse.Path());
  ASSERT_EQ(opened.InitResult(), WORM_ERROR_NOERROR);
  // The decoded bytes replace the derived block whole and keep their own length, here 4 instead of
  // 512.
  EXPECT_EQ(ReadInfoAnswers(opened.Get()).info, (ByteVector{0x00, 0x01, 0x02, 0xFF}));
}

// A missing information file is an input/output error, while a file that is present but malformed
// is an invalid parameter. One bad member is enough to refuse the opening; 4294967296, for
// example, is 2^32 and does not fit a 32-bit flag.
TEST(SimulatorIdentityTest, OpeningFailsForMissingOrInvalidIdentity) {
  const struct {
    const char* name;
    const char* info;  // null: no TSE_INFO.DAT
    worm_result want;
  } cases[] = {
      {"no information file", nullptr, WORM_ERROR_IO},
      {"not JSON", "serialNumber=01", WORM_ERROR_INVALID_PARAMETER},
      {"not an object", "[1]", WORM_ERROR_INVALID_PARAMETER},
      {"odd-length serial", R"({"serialNumber": "abc"})", WORM_ERROR_INVALID_PARAMETER},
      {"serial not hex", R"({"serialNumber": "zz"})", WORM_ERROR_INVALID_PARAMETER},
      {"serial a number", R"({"serialNumber": 12})", WORM_ERROR_INVALID_PARAMETER},
      {"identifier a number", R"({"customizationIdentifier": 1})", WORM_ERROR_INVALID_PARAMETER},
      {"flag a text", R"({"developmentFirmware": "1"})", WORM_ERROR_INVALID_PARAMETER},
      {"flag a fraction", R"({"developmentFirmware": 1.5})", WORM_ERROR_INVALID_PARAMETER},
      {"flag too large", R"({"developmentFirmware": 4294967296})", WORM_ERROR_INVALID_PARAMETER},
      {"negative expiry", R"({"certificateExpirationDate": -1})", WORM_ERROR_INVALID_PARAMETER},
      {"info not base64", R"({"info": "***="})", WORM_ERROR_INVALID_PARAMETER},
      {"info without padding", R"({"info": "AAE"})", WORM_ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SimTseFolder tse;
    if (c.info == nullptr) {
      tse.RemoveInfo();
    } else {
      tse.WriteInfo(c.info);
    }
    WormContext* context = nullptr;
    EXPECT_EQ(worm_init(&context, tse.Path().c_str()), c.want);
    // The pointer must still be null after a failed opening: OpenedTse's destructor relies on this
    // to skip worm_cleanup.
    EXPECT_EQ(context, nullptr);
  }
  WormContext* context = nullptr;
  // A folder that does not exist answers like a folder without its information file.
  EXPECT_EQ(worm_init(&context, "/nonexistent/ornika/tse"), WORM_ERROR_IO);
  EXPECT_EQ(context, nullptr);
}

TEST(SimulatorIdentityTest, InformationIsReadAnewAndAGoneTseAnswersIO) {
  const SimTseFolder tse(R"({"serialNumber": "01"})");
  const OpenedTse opened(tse.Path());
  ASSERT_EQ(opened.InitResult(), WORM_ERROR_NOERROR);
  EXPECT_EQ(ReadInfoAnswers(opened.Get()).serialNumber, ByteVector{0x01});
  // The context stays open: the next read must see the new file without another worm_init.
  tse.WriteInfo(R"({"serialNumber": "02", "developmentFirmware": 1})");
  const InfoAnswers changed = ReadInfoAnswers(opened.Get());
  EXPECT_EQ(changed.serialNumber, ByteVector{0x02});
  EXPECT_EQ(changed.developmentFirmware, 1);
  tse.WriteInfo("{broken");
  // The same kind of content answers INVALID_PARAMETER at opening, but once the TSE is open a read
  // of it answers IO.
  EXPECT_EQ(ReadInfoAnswers(opened.Get()).code, WORM_ERROR_IO);

  // Unplugged: every call that reaches the TSE answers with an input/output error.
  tse.RemoveInfo();
  // ReadInfoAnswers also sets this code when worm_info_new returns null, but it then fails the
  // test, so here the code must come from worm_info_read.
  EXPECT_EQ(ReadInfoAnswers(opened.Get()).code, WORM_ERROR_IO);
  unsigned char command[1] = {1};
  unsigned char response[512];
  std::uint16_t length = sizeof response;
  EXPECT_EQ(sendCommandWithLength(opened.Get(), command, 1, response, &length), WORM_ERROR_IO);
  ByteVector buffer = Block(0);
  EXPECT_EQ(readWormStore(opened.Get(), buffer.data(), 0, 1), WORM_ERROR_IO);
  EXPECT_EQ(writeWormStore(opened.Get(), 0, buffer.data(), 1), WORM_ERROR_IO);
  EXPECT_EQ(worm_keepalive_configure(opened.Get(), 10), WORM_ERROR_IO);
  // The refused write above must not have created the store file.
  EXPECT_FALSE(tse.StoreExists());
}

// ---- WORM store -------------------------------------------------------------------------------

TEST(SimulatorStoreTest, UnwrittenBytesReadAsZeroAndWritesAreKept) {
  const SimTseFolder tse;
  const OpenedTse opened(tse.Path());
  ASSERT_EQ(opened.InitResult(), WORM_ERROR_NOERROR);
  // Filled with 0xFF so that the zeros expected below can only come from the call.
  ByteVector buffer = Block(0xFF, 3);
  ASSERT_EQ(readWormStore(opened.Get(), buffer.data(), 0, 3), WORM_ERROR_NOERROR);
  EXPECT_EQ(buffer, Block(0, 3));
  EXPECT_FALSE(tse.StoreExists());  // reading creates nothing

  // Two blocks with a gap: the gap and the bytes past the end of the file read as zero.
  const ByteVector first = Block(0x11);
  const ByteVector second = Block(0x22);
  ASSERT_EQ(writeWormStore(opened.Get(), 100, first.data(), 1), WORM_ERROR_NOERROR);
  ASSERT_EQ(writeWormStore(opened.Get(), 1024, second.data(), 1), WORM_ERROR_NOERROR);
  // The data is in the file when the call returns.
  const std::string file = tse.StoreContent();
  // The file ends with the last byte written, 1024 + 512 = 1536; it is not extended to the full
  // capacity.
  ASSERT_EQ(file.size(), 1536U);
  EXPECT_EQ(file.substr(100, 512), std::string(512, '\x11'));

  buffer = Block(0xFF, 4);
  // Four blocks are 2048 bytes, so the last 512 of them lie past the end of the file and the call
  // must still succeed.
  ASSERT_EQ(readWormStore(opened.Get(), buffer.data(), 0, 4), WORM_ERROR_NOERROR);
  ByteVector want(2048, 0);
  // The first write covers bytes 100 to 611 and the second 1024 to 1535; all others stay zero.
  std::fill_n(want.begin() + 100, 512, 0x11);
  std::fill_n(want.begin() + 1024, 512, 0x22);
  EXPECT_EQ(buffer, want);

  // Not write-once: a write overwrites.
  const ByteVector third = Block(0x33);
  ASSERT_EQ(writeWormStore(opened.Get(), 1024, third.data(), 1), WORM_ERROR_NOERROR);
  buffer = Block(0, 1);
  ASSERT_EQ(readWormStore(opened.Get(), buffer.data(), 1024, 1), WORM_ERROR_NOERROR);
  EXPECT_EQ(buffer, third);
}

// A write-once store refuses, with code 16 and touching nothing, every write that shares a byte
// with one before it (the whole blocks count, as written), also after the TSE was reopened.
TEST(SimulatorStoreTest, WriteOnceStoreRefusesWritesOverWrittenBytes) {
  const SimTseFolder tse(R"({"writeOnce": true})");
  struct Step {
    file_offset_t offset;
    std::size_t blocks;
    unsigned char fill;
    worm_result code;
  };
  // The steps build on each other, so their order matters. Ranges that only touch are accepted:
  // 612 follows directly on byte 611, and the block at 1636 fits exactly between 1635 and 2148.
  // Sharing the single byte 611 is enough for a refusal. The last step lies outside the store and
  // answers INVALID_PARAMETER, not 16.
  const Step steps[] = {
      {100, 1, 0x11, WORM_ERROR_NOERROR},         // bytes 100..611
      {100, 1, 0x22, 16},                         // the same bytes
      {611, 1, 0x22, 16},                         // its last byte
      {0, 1, 0x22, 16},                           // bytes 0..511 overlap 100..611
      {612, 2, 0x33, WORM_ERROR_NOERROR},         // right behind it: 612..1635
      {1636 + 512, 1, 0x44, WORM_ERROR_NOERROR},  // after a gap
      {1636, 1, 0x55, WORM_ERROR_NOERROR},        // the gap exactly
      {0, 1, 0x66, 16},
      {kStoreCapacity, 1, 0x77, WORM_ERROR_INVALID_PARAMETER},
  };
  // Models the first 8 blocks of the store. They cover every accepted step, since the furthest one
  // ends at 2148 + 511 = 2659; a step added beyond 4095 would need a larger model.
  ByteVector want(4096, 0);
  for (const auto& step : steps) {
    SCOPED_TRACE(std::to_string(step.offset) + " +" + std::to_string(step.blocks));
    // Reopened for every step: the record lives in the folder, not in the context.
    const OpenedTse opened(tse.Path());
    const ByteVector data = Block(step.fill, step.blocks);
    EXPECT_EQ(writeWormStore(opened.Get(), step.offset, data.data(), step.blocks), step.code);
    // Only accepted steps change the model, so a refused write that altered even one byte shows up
    // in the comparison below.
    if (step.code == WORM_ERROR_NOERROR)
      std::fill_n(want.begin() + static_cast<long>(step.offset), data.size(), step.fill);
    ByteVector buffer = Block(0xFF, 8);
    ASSERT_EQ(readWormStore(opened.Get(), buffer.data(), 0, 8), WORM_ERROR_NOERROR);
    EXPECT_EQ(buffer, want);
  }
}

// Without the member, and with it false, the store overwrites as before.
TEST(SimulatorStoreTest, StoresOverwriteUnlessMadeWriteOnce) {
  for (const char* info : {"", "{}", R"({"writeOnce": false})"}) {
    SCOPED_TRACE(info);
    const SimTseFolder tse(info);
    const OpenedTse opened(tse.Path());
    const ByteVector data = Block(0x11);
    EXPECT_EQ(writeWormStore(opened.Get(), 0, data.data(), 1), WORM_ERROR_NOERROR);
    // The second write covers the same 512 bytes, which a write-once store would refuse with 16.
    EXPECT_EQ(writeWormStore(opened.Get(), 0, data.data(), 1), WORM_ERROR_NOERROR);
  }
}

TEST(SimulatorStoreTest, DataSurvivesReopening) {
  const SimTseFolder tse;
  const ByteVector data = Block(0x5C, 2);
  {
    // The inner scope runs worm_cleanup before the folder is opened again, so the data must come
    // from the folder and not from a live context.
    const OpenedTse opened(tse.Path());
    ASSERT_EQ(writeWormStore(opened.Get(), 4096, data.data(), 2), WORM_ERROR_NOERROR);
  }
  const OpenedTse reopened(tse.Path());
  ByteVector buffer = Block(0, 2);
  ASSERT_EQ(readWormStore(reopened.Get(), buffer.data(), 4096, 2), WORM_ERROR_NOERROR);
  EXPECT_EQ(buffer, data);
}

TEST(SimulatorStoreTest, RangesOutsideTheStoreAreRefusedAndTouchNothing) {
  // The wrapping cases defeat a plain check of offset plus length against the capacity. UINT64_MAX
  // - 100 plus 512 wraps to 411, which looks like a range inside the store. With a 64-bit size_t,
  // SIZE_MAX / 256 blocks make a byte length that wraps to 2^64 - 512, and adding the offset 512
  // gives 0.
  const struct {
    const char* name;
    file_offset_t offset;
    std::size_t blocks;
    worm_result want;
  } cases[] = {
      {"last block", kStoreCapacity - kBlock, 1, WORM_ERROR_NOERROR},
      {"one byte beyond", kStoreCapacity - kBlock + 1, 1, WORM_ERROR_INVALID_PARAMETER},
      {"at the end", kStoreCapacity, 1, WORM_ERROR_INVALID_PARAMETER},
      {"negative offset widened with its sign", static_cast<file_offset_t>(std::int64_t{-512}), 1,
       WORM_ERROR_INVALID_PARAMETER},
      {"offset plus length wraps around", UINT64_MAX - 100, 1, WORM_ERROR_INVALID_PARAMETER},
      {"block count beyond the store", 0, kStoreCapacity / kBlock + 1, WORM_ERROR_INVALID_PARAMETER},
      {"block count whose byte length wraps around", 512, SIZE_MAX / 256, WORM_ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for every case, because the check for the store file must not see one created
    // by an earlier case.
    const SimTseFolder tse;
    const OpenedTse opened(tse.Path());
    ASSERT_EQ(opened.InitResult(), WORM_ERROR_NOERROR);
    // Refused calls must not touch the buffer, so a one-block buffer is enough for them.
    const std::size_t bufferBlocks = c.want == WORM_ERROR_NOERROR ? c.blocks : 1;
    ByteVector buffer = Block(0x77, bufferBlocks);
    EXPECT_EQ(writeWormStore(opened.Get(), c.offset, buffer.data(), c.blocks), c.want);
    // Only the accepted write may create the store file; this is checked before the read, so the
    // write alone answers for it.
    EXPECT_EQ(tse.StoreExists(), c.want == WORM_ERROR_NOERROR);
    EXPECT_EQ(readWormStore(opened.Get(), buffer.data(), c.offset, c.blocks), c.want);
    if (c.want != WORM_ERROR_NOERROR) {
      // The buffer still holds its fill, which shows that the refused read neither cleared it nor
      // copied part of the store into it.
      EXPECT_EQ(buffer, Block(0x77, bufferBlocks));
    }
  }
}

// ---- Commands, keep-alive, version --------------------------------------------------------------

TEST(SimulatorCommandTest, CommandsAreEchoedWithinTheCapacity) {
  const SimTseFolder tse;
  const OpenedTse opened(tse.Path());
  // The capacity goes in through the length argument and the reported length comes out through it.
  // The control can make the reported length differ from the bytes really written: with
  // responseLength 600 the call reports 600 but still writes only the 3 bytes of the command. The
  // refused empty command leaves the length at 512.
  const struct {
    const char* name;
    ByteVector command;
    std::uint16_t capacity;
    const char* control;
    worm_result wantCode;
    std::uint16_t wantLength;
    std::size_t wantBytes;  // bytes of the command expected at the start of the buffer
  } cases[] = {
      {"echo", {1, 2, 3}, 512, "", WORM_ERROR_NOERROR, 3, 3},
      {"cut to the capacity", {1, 2, 3}, 2, "", WORM_ERROR_NOERROR, 2, 2},
      {"reported length from the control", {1, 2, 3}, 512, R"({"responseLength": 600})", WORM_ERROR_NOERROR, 600, 3},
      {"reported length zero", {1, 2, 3}, 512, R"({"responseLength": 0})", WORM_ERROR_NOERROR, 0, 3},
      {"empty command", {}, 512, "", WORM_ERROR_INVALID_PARAMETER, 512, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewritten for each case while the context stays open; the next call must already follow the
    // new content.
    tse.WriteControl(c.control);
    ByteVector command = c.command;
    // Should the library read one byte too many, 0xEE would appear in the response. It also gives
    // the empty command a valid pointer, since data() of an empty vector may be null.
    command.push_back(0xEE);  // never part of the command
    // Larger than any capacity in the table and filled with a marker, so that a write past the
    // expected bytes is seen instead of running out of the buffer.
    ByteVector response(600, 0xAA);
    std::uint16_t length = c.capacity;
    EXPECT_EQ(sendCommandWithLength(opened.Get(), command.data(), static_cast<std::uint16_t>(c.command.size()),
                                    response.data(), &length),
              c.wantCode);
    EXPECT_EQ(length, c.wantLength);
    EXPECT_TRUE(
        std::equal(c.command.begin(), c.command.begin() + static_cast<std::ptrdiff_t>(c.wantBytes), response.begin()));
    // Nothing beyond what was written, and never beyond the capacity.
    EXPECT_TRUE(std::all_of(response.begin() + static_cast<std::ptrdiff_t>(c.wantBytes), response.end(),
                            [](unsigned char b) { return b == 0xAA; }));
  }
}

TEST(SimulatorCommandTest, KeepAliveSucceedsAndVersionNamesTheSimulator) {
  const SimTseFolder tse;
  const OpenedTse opened(tse.Path());
  EXPECT_EQ(worm_keepalive_configure(opened.Get(), 30), WORM_ERROR_NOERROR);
  ASSERT_NE(worm_getVersion(), nullptr);
  EXPECT_THAT(std::string(worm_getVersion()), HasSubstr("simulator"));
  // Both sides are plain C string pointers, so this compares addresses and not the text.
  EXPECT_EQ(worm_getVersion(), worm_getVersion());  // the library's own text, not a new one per call
}

// ---- Faults, latency and the journal -----------------------------------------------------------

TEST(SimulatorControlTest, JournalHasOneLineForEveryCallAsWritten) {
  const SimTseFolder tse;
  tse.WriteControl(R"({"journal": true})");
  {
    // The inner scope ends before the journal is examined; otherwise the worm_cleanup line would
    // be absent.
    const OpenedTse opened(tse.Path());
    ASSERT_EQ(opened.InitResult(), WORM_ERROR_NOERROR);
    EXPECT_EQ(worm_keepalive_configure(opened.Get(), -5), WORM_ERROR_NOERROR);
    (void)ReadInfoAnswers(opened.Get());  // queries and the version are not journaled
    (void)worm_getVersion();
    unsigned char command[3] = {1, 2, 3};
    unsigned char response[512];
    std::uint16_t length = sizeof response;
    EXPECT_EQ(sendCommandWithLength(opened.Get(), command, 3, response, &length), WORM_ERROR_NOERROR);
    ByteVector buffer = Block(0, 2);
    EXPECT_EQ(readWormStore(opened.Get(), buffer.data(), 512, 2), WORM_ERROR_NOERROR);
    // The offset type is unsigned, so -1 arrives as 2^64 - 1 and is journaled as
    // 18446744073709551615.
    EXPECT_EQ(writeWormStore(opened.Get(), static_cast<file_offset_t>(std::int64_t{-1}), buffer.data(), 1),
              WORM_ERROR_INVALID_PARAMETER);  // refused, and journaled with the offset as received
  }
  // ElementsAre demands exactly these lines in this order, so an extra line from a query would
  // fail the test as well.
  EXPECT_THAT(tse.JournalLines(),
              ElementsAre("worm_init", "worm_keepalive_configure -5", "worm_info_new", "worm_info_read",
                          "worm_info_free", "sendCommandWithLength 3", "readWormStore 512 2",
                          "writeWormStore 18446744073709551615 1", "worm_cleanup"));
}

TEST(SimulatorControlTest, ScriptedFailuresReturnTheirCodeAndAreJournaled) {
  const SimTseFolder tse;
  const OpenedTse opened(tse.Path());
  ASSERT_EQ(opened.InitResult(), WORM_ERROR_NOERROR);
  unsigned char command[2] = {1, 2};
  unsigned char response[512];
  ByteVector buffer = Block(0x44);
  // Each call captures the buffers by reference and can be run twice: first with its failure
  // scripted, then without it.
  const struct {
    const char* function;
    int code;
    std::function<worm_result()> call;
    const char* journalLine;
  } cases[] = {
      {"worm_info_read", 3, [&] { return ReadInfoAnswers(opened.Get()).code; }, "worm_info_read"},
      {"sendCommandWithLength", 7,
       [&] {
         std::uint16_t length = sizeof response;
         return sendCommandWithLength(opened.Get(), command, 2, response, &length);
       },
       "sendCommandWithLength 2"},
      {"readWormStore", -2, [&] { return readWormStore(opened.Get(), buffer.data(), 0, 1); }, "readWormStore 0 1"},
      {"writeWormStore", 3, [&] { return writeWormStore(opened.Get(), 0, buffer.data(), 1); }, "writeWormStore 0 1"},
      {"worm_keepalive_configure", 1, [&] { return worm_keepalive_configure(opened.Get(), 9); },
       "worm_keepalive_configure 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    // Each case starts with an empty journal, so a line found below belongs to this case.
    tse.RemoveJournal();
    // For the first case this builds {"journal": true, "fail": {"worm_info_read": 3}}.
    tse.WriteControl(std::string(R"({"journal": true, "fail": {")") + c.function + R"(": )" + std::to_string(c.code) +
                     "}}");
    // Filled again because the successful second call of the readWormStore case overwrites it with
    // the store's zeros.
    buffer = Block(0x44);
    EXPECT_EQ(c.call(), static_cast<worm_result>(c.code));
    // Contains and not ElementsAre, because the worm_info_read case also journals the allocation
    // and the release of its record.
    EXPECT_THAT(tse.JournalLines(), ::testing::Contains(c.journalLine));
    // The failed call did none of its work.
    EXPECT_EQ(buffer, Block(0x44));
    // Must stay ahead of the second call below, which succeeds and creates the store file.
    if (std::string(c.function) == "writeWormStore") {
      EXPECT_FALSE(tse.StoreExists());
    }
    // Taken away again (or unreadable), the control no longer fails the call.
    tse.WriteControl("{not json");
    // A control file that cannot be parsed acts as if nothing were scripted; it does not make the
    // call fail.
    EXPECT_EQ(c.call(), WORM_ERROR_NOERROR);
  }
}

TEST(SimulatorControlTest, ScriptedFailuresOfOpeningAndRecordAllocation) {
  const SimTseFolder tse;
  tse.WriteControl(R"({"journal": true, "fail": {"worm_init": 5}})");
  WormContext* context = nullptr;
  // A failed opening is journaled too, which is why worm_init appears twice in the list at the
  // end.
  EXPECT_EQ(worm_init(&context, tse.Path().c_str()), 5U);
  EXPECT_EQ(context, nullptr);

  // A scripted code of 0 is WORM_ERROR_NOERROR, so worm_init goes through although it is named
  // under fail.
  tse.WriteControl(R"({"journal": true, "fail": {"worm_info_new": 1, "worm_init": 0}})");
  const OpenedTse opened(tse.Path());
  ASSERT_EQ(opened.InitResult(), WORM_ERROR_NOERROR);
  // worm_info_new returns a pointer and has no code to give back, so the scripted failure shows
  // only as null.
  EXPECT_EQ(worm_info_new(opened.Get()), nullptr);
  // The context is still open here, so there is no worm_cleanup line yet.
  EXPECT_THAT(tse.JournalLines(), ElementsAre("worm_init", "worm_init", "worm_info_new"));
}

TEST(SimulatorControlTest, DelayMakesCallsTakeAtLeastThatLong) {
  const SimTseFolder tse;
  tse.WriteControl(R"({"delayMs": 30})");
  const OpenedTse opened(tse.Path());
  ByteVector buffer = Block(0);
  // Started after the opening, so a delay spent in worm_init does not count towards the 30 ms. The
  // steady clock cannot be set back during the call. Only a lower limit is checked, since a loaded
  // machine may take longer.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(readWormStore(opened.Get(), buffer.data(), 0, 1), WORM_ERROR_NOERROR);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

}  // namespace
}  // namespace ornika::test
