/*
 * Drives two simulated TSEs from two threads at once, then one TSE from a series of threads, to
 * show that contexts do not mix up their answers. Exercise makes one round of calls on a context
 * and compares the answers with the serial number and fill byte belonging to that folder. Its
 * checks are EXPECTs, so a failing round does not end the thread and the journal count stays
 * comparable.
 */
#include "worm_library.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_test_util.hpp"
#include "support/sim_tse_folder.hpp"

namespace ornika::test {
namespace {

constexpr int kRounds = 40;

// One round of every kind of call on one context, checking that the answers are this TSE's own.
void Exercise(WormContext* context, const ByteVector& serial, unsigned char fill, int round) {
  // This one read accounts for three journal lines (new, read, free); with the four calls below
  // that makes the 7 per round.
  const InfoAnswers answers = ReadInfoAnswers(context);
  EXPECT_EQ(answers.code, WORM_ERROR_NOERROR);
  EXPECT_EQ(answers.serialNumber, serial);

  unsigned char command[4] = {fill, 1, 2, static_cast<unsigned char>(round)};
  unsigned char response[512] = {};
  std::uint16_t length = sizeof response;
  EXPECT_EQ(sendCommandWithLength(context, command, sizeof command, response, &length), WORM_ERROR_NOERROR);
  EXPECT_EQ(length, sizeof command);
  EXPECT_EQ(response[0], fill);

  // Round 39 writes at 39 * 512 = 19968, and rounds never share a block. The fills run from 0x10
  // to 0x37 in one folder and from 0x80 to 0xA7 in the other, so a block from the wrong store
  // cannot match.
  const auto offset = static_cast<file_offset_t>(round) * 512;
  const ByteVector block(512, static_cast<unsigned char>(fill + round));
  EXPECT_EQ(writeWormStore(context, offset, block.data(), 1), WORM_ERROR_NOERROR);
  ByteVector back(512, 0);
  EXPECT_EQ(readWormStore(context, back.data(), offset, 1), WORM_ERROR_NOERROR);
  EXPECT_EQ(back, block);
  EXPECT_EQ(worm_keepalive_configure(context, round), WORM_ERROR_NOERROR);
}

TEST(SimulatorConcurrencyTest, TwoFoldersAreUsedAtOnce) {
  const SimTseFolder first(R"({"serialNumber": "aa01"})");
  const SimTseFolder second(R"({"serialNumber": "bb02"})");
  for (const auto* tse : {&first, &second}) tse->WriteControl(R"({"journal": true})");

  auto run = [](const std::string& folder, ByteVector serial, unsigned char fill) {
    // Destroyed when the lambda returns, so worm_cleanup is journaled before join lets the
    // counting start.
    const OpenedTse opened(folder);
    ASSERT_EQ(opened.InitResult(), WORM_ERROR_NOERROR);
    for (int round = 0; round < kRounds; ++round) Exercise(opened.Get(), serial, fill, round);
  };
  std::thread a(run, first.Path(), ByteVector{0xAA, 0x01}, static_cast<unsigned char>(0x10));
  std::thread b(run, second.Path(), ByteVector{0xBB, 0x02}, static_cast<unsigned char>(0x80));
  a.join();
  b.join();

  // Each journal holds exactly its own folder's calls: open, 7 per round, close.
  for (const auto* tse : {&first, &second}) {
    EXPECT_EQ(tse->JournalLines().size(), static_cast<std::size_t>(2 + 7 * kRounds));
  }
}

TEST(SimulatorConcurrencyTest, OneContextServesChangingThreadsOneAfterTheOther) {
  const SimTseFolder tse(R"({"serialNumber": "cc"})");
  const OpenedTse opened(tse.Path());
  ASSERT_EQ(opened.InitResult(), WORM_ERROR_NOERROR);
  for (int round = 0; round < 8; ++round) {
    // The captured references stay valid because the thread is joined within the same iteration.
    std::thread worker([&] { Exercise(opened.Get(), ByteVector{0xCC}, 0x20, round); });
    worker.join();
  }
}

}  // namespace
}  // namespace ornika::test
