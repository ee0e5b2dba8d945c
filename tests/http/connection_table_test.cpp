#include "http/connection_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace ornika {
namespace {

using namespace std::chrono_literals;
using Clock = ConnectionTable::Clock;

// Connections that record being closed by the table.
struct Closed {
  std::vector<std::string> names;
  ConnectionTable::CloseFunc Of(std::string name) {
    return [this, name = std::move(name)] { names.push_back(name); };
  }
};

// The cases run with one shard and with three, where the connections are dealt to the shards in
// turn: the caps and the choice of the connection to close hold across shards.
class ConnectionTableTest : public testing::TestWithParam<std::size_t> {
 protected:
  ConnectionTable::Admission Add(ConnectionTable& table, const std::string& address, ConnectionTable::CloseFunc close,
                                 Clock::time_point now) {
    return table.Add(address, std::move(close), now, nextShard_++);
  }

 private:
  std::size_t nextShard_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Shards, ConnectionTableTest, testing::Values(1, 3));

// A connection turns busy and waiting again with every request: the one that has waited longest
// since its last request is the one closed to make room, whatever it did before.
TEST_P(ConnectionTableTest, AtTheCapTheConnectionWaitingLongestMakesRoom) {
  ConnectionTable table(3, 0, GetParam());
  Closed closed;
  const Clock::time_point t0{};
  const auto a = Add(table, "10.0.0.1", closed.Of("a"), t0);
  const auto b = Add(table, "10.0.0.2", closed.Of("b"), t0 + 1s);
  const auto c = Add(table, "10.0.0.3", closed.Of("c"), t0 + 2s);
  for (int i = 0; i < 3; ++i) {  // a serves requests; it waits longest no more
    table.MarkBusy(a.id);
    table.MarkWaiting(a.id, t0 + 10s + std::chrono::seconds(i));
  }
  table.MarkBusy(b.id);  // busy connections are never closed to make room

  const auto d = Add(table, "10.0.0.4", closed.Of("d"), t0 + 20s);
  EXPECT_NE(d.id, 0U);
  EXPECT_TRUE(d.evicted);
  EXPECT_EQ(closed.names, (std::vector<std::string>{"c"}));
  table.Remove(c.id);

  const auto e = Add(table, "10.0.0.5", closed.Of("e"), t0 + 21s);
  EXPECT_TRUE(e.evicted);
  EXPECT_EQ(closed.names, (std::vector<std::string>{"c", "a"}));
  table.Remove(a.id);

  table.MarkBusy(d.id);
  table.MarkBusy(e.id);
  const auto refused = Add(table, "10.0.0.6", closed.Of("f"), t0 + 22s);
  EXPECT_EQ(refused.id, 0U) << "every connection busy";
  EXPECT_FALSE(refused.perAddressCap);
  EXPECT_EQ(table.Count(), 3U);

  table.MarkWaiting(b.id, t0 + 23s);
  table.CloseWaiting();
  EXPECT_EQ(closed.names, (std::vector<std::string>{"c", "a", "b"}));
}

TEST_P(ConnectionTableTest, OneAddressAtItsCapGivesUpItsOwnConnections) {
  ConnectionTable table(0, 2, GetParam());
  Closed closed;
  const Clock::time_point t0{};
  const auto a1 = Add(table, "10.0.0.1", closed.Of("a1"), t0);
  const auto b1 = Add(table, "10.0.0.2", closed.Of("b1"), t0 + 1s);
  const auto a2 = Add(table, "10.0.0.1", closed.Of("a2"), t0 + 2s);
  table.MarkBusy(a1.id);
  table.MarkWaiting(a1.id, t0 + 3s);

  const auto a3 = Add(table, "10.0.0.1", closed.Of("a3"), t0 + 4s);
  EXPECT_TRUE(a3.evicted);
  EXPECT_TRUE(a3.perAddressCap);
  EXPECT_EQ(closed.names, (std::vector<std::string>{"a2"})) << "not the other address's older connection";
  table.Remove(a2.id);

  table.MarkBusy(a1.id);
  table.MarkBusy(a3.id);
  const auto a4 = Add(table, "10.0.0.1", closed.Of("a4"), t0 + 5s);
  EXPECT_EQ(a4.id, 0U);
  EXPECT_TRUE(a4.perAddressCap);
  EXPECT_NE(Add(table, "10.0.0.2", closed.Of("b2"), t0 + 6s).id, 0U) << "other addresses still get in";
  EXPECT_EQ(closed.names, (std::vector<std::string>{"a2"}));
  (void)b1;
}

// Each event loop turns its connection busy and waiting while new connections at the cap close the
// longest-waiting ones: the turns of a shard and the table's additions share no unguarded state
// (ThreadSanitizer), and the count comes out right.
TEST(ConnectionTableConcurrencyTest, TurnsOfEachShardRunBesideAdditionsAtTheCap) {
  constexpr std::size_t kLoops = 2;
  ConnectionTable table(kLoops + 1, 0, kLoops);
  std::atomic<int> closed{0};
  const auto close = [&closed] { ++closed; };
  // The loops turn until the additions are done, so that these always meet the cap; a loop that
  // had finished first would leave room for every addition.
  std::atomic<bool> adding{true};
  std::vector<std::thread> loops;
  for (std::size_t loop = 0; loop < kLoops; ++loop) {
    const auto own = table.Add("10.0.0.1", close, Clock::now(), loop);
    loops.emplace_back([&table, &adding, id = own.id] {
      for (int i = 0; i < 20000 || adding.load(); ++i) {
        table.MarkBusy(id);
        table.MarkWaiting(id);
      }
      table.Remove(id);
    });
  }
  std::vector<std::uint64_t> added;
  for (std::size_t i = 0; i < 2000; ++i) {
    const auto admission = table.Add("10.0.0.2", close, Clock::now(), i);
    if (admission.id != 0) added.push_back(admission.id);
    if (added.size() > kLoops) {
      table.Remove(added.front());
      added.erase(added.begin());
    }
  }
  adding = false;
  for (auto& loop : loops) loop.join();
  for (const auto id : added) table.Remove(id);
  EXPECT_GT(closed.load(), 0);
  EXPECT_EQ(table.Count(), 0U);
}

}  // namespace
}  // namespace ornika
