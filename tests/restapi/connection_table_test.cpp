#include "restapi/connection_table.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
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

// A connection turns busy and waiting again with every request: the one that has waited longest
// since its last request is the one closed to make room, whatever it did before.
TEST(ConnectionTableTest, AtTheCapTheConnectionWaitingLongestMakesRoom) {
  ConnectionTable table(3, 0);
  Closed closed;
  const Clock::time_point t0{};
  const auto a = table.Add("10.0.0.1", closed.Of("a"), t0);
  const auto b = table.Add("10.0.0.2", closed.Of("b"), t0 + 1s);
  const auto c = table.Add("10.0.0.3", closed.Of("c"), t0 + 2s);
  for (int i = 0; i < 3; ++i) {  // a serves requests; it waits longest no more
    table.MarkBusy(a.id);
    table.MarkWaiting(a.id, t0 + 10s + std::chrono::seconds(i));
  }
  table.MarkBusy(b.id);  // busy connections are never closed to make room

  const auto d = table.Add("10.0.0.4", closed.Of("d"), t0 + 20s);
  EXPECT_NE(d.id, 0U);
  EXPECT_TRUE(d.evicted);
  EXPECT_EQ(closed.names, (std::vector<std::string>{"c"}));
  table.Remove(c.id);

  const auto e = table.Add("10.0.0.5", closed.Of("e"), t0 + 21s);
  EXPECT_TRUE(e.evicted);
  EXPECT_EQ(closed.names, (std::vector<std::string>{"c", "a"}));
  table.Remove(a.id);

  table.MarkBusy(d.id);
  table.MarkBusy(e.id);
  const auto refused = table.Add("10.0.0.6", closed.Of("f"), t0 + 22s);
  EXPECT_EQ(refused.id, 0U) << "every connection busy";
  EXPECT_FALSE(refused.perAddressCap);
  EXPECT_EQ(table.Count(), 3U);

  table.MarkWaiting(b.id, t0 + 23s);
  table.CloseWaiting();
  EXPECT_EQ(closed.names, (std::vector<std::string>{"c", "a", "b"}));
}

TEST(ConnectionTableTest, OneAddressAtItsCapGivesUpItsOwnConnections) {
  ConnectionTable table(0, 2);
  Closed closed;
  const Clock::time_point t0{};
  const auto a1 = table.Add("10.0.0.1", closed.Of("a1"), t0);
  const auto b1 = table.Add("10.0.0.2", closed.Of("b1"), t0 + 1s);
  const auto a2 = table.Add("10.0.0.1", closed.Of("a2"), t0 + 2s);
  table.MarkBusy(a1.id);
  table.MarkWaiting(a1.id, t0 + 3s);

  const auto a3 = table.Add("10.0.0.1", closed.Of("a3"), t0 + 4s);
  EXPECT_TRUE(a3.evicted);
  EXPECT_TRUE(a3.perAddressCap);
  EXPECT_EQ(closed.names, (std::vector<std::string>{"a2"})) << "not the other address's older connection";
  table.Remove(a2.id);

  table.MarkBusy(a1.id);
  table.MarkBusy(a3.id);
  const auto a4 = table.Add("10.0.0.1", closed.Of("a4"), t0 + 5s);
  EXPECT_EQ(a4.id, 0U);
  EXPECT_TRUE(a4.perAddressCap);
  EXPECT_NE(table.Add("10.0.0.2", closed.Of("b2"), t0 + 6s).id, 0U) << "other addresses still get in";
  EXPECT_EQ(closed.names, (std::vector<std::string>{"a2"}));
  (void)b1;
}

}  // namespace
}  // namespace ornika
