/*
 * Drives the answer budget directly, without a server, and checks its count of held bytes after
 * each step. A budget hands out one account per connection, an account hands out reservations, and
 * a reservation keeps its bytes counted until it is shrunk, overwritten or destroyed. Most cases
 * use a zero wait, so a reservation without room is refused at once; the two waiting cases block a
 * second thread on a full budget and end its wait from the test's thread.
 */
#include "http/answer_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/memory_log_output.hpp"
#include "support/wait_for.hpp"

namespace ornika {
namespace {

using namespace std::chrono_literals;

AnswerBudget::Options Small(std::size_t total, std::size_t perConnection,
                            std::chrono::milliseconds wait = std::chrono::milliseconds::zero()) {
  AnswerBudget::Options o;
  o.totalBytes = total;
  o.perConnectionBytes = perConnection;
  o.maxWait = wait;
  return o;
}

class AnswerBudgetTest : public ::testing::Test {
 protected:
  std::shared_ptr<test::MemoryLogOutput> out_ = std::make_shared<test::MemoryLogOutput>();
  // Declared after out_ because its initializer reads out_; swapping the two would hand the logger
  // an empty pointer.
  test::ScopedProcessLogger logger_{test::NewMemoryLogger(Level::Info, out_)};
};

TEST_F(AnswerBudgetTest, ReservationsFitTheWholeBudgetAndEachConnectionsShare) {
  // Reservations are made in order, each on connection `connection`; `fits` says whether it
  // got room (none of them waits).
  struct Step {
    int connection;
    std::size_t bytes;
    bool fits;
  };
  struct Case {
    std::string name;
    std::size_t total;
    std::size_t perConnection;
    std::vector<Step> steps;
  };
  // A reservation may fill a limit exactly: with 60 held of 100, another 60 would make 120 and is
  // refused, while 40 makes 100 and fits. A reservation above the limit passes only while nothing
  // else is held, as 50 does in an empty budget of 10; after that even 1 byte is refused.
  const std::vector<Case> cases = {
      {"within both", 100, 100, {{0, 60, true}, {1, 40, true}}},
      {"the whole budget spent", 100, 100, {{0, 60, true}, {1, 60, false}, {1, 40, true}, {2, 1, false}}},
      {"one connection's share spent", 1000, 100, {{0, 60, true}, {0, 60, false}, {1, 60, true}, {0, 40, true}}},
      {"an answer alone always fits", 10, 10, {{0, 50, true}, {1, 1, false}}},
      {"alone on its connection but not in the budget", 100, 10, {{0, 90, true}, {1, 50, false}, {1, 10, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto budget = AnswerBudget::New(Small(c.total, c.perConnection));
    std::vector<std::shared_ptr<AnswerAccount>> accounts;
    for (int i = 0; i < 3; ++i) accounts.push_back(budget->NewAccount());
    std::vector<AnswerReservation> held;
    std::size_t expected = 0;
    for (const auto& step : c.steps) {
      SCOPED_TRACE(step.bytes);
      auto reservation = accounts[static_cast<std::size_t>(step.connection)]->Reserve(step.bytes);
      ASSERT_EQ(reservation.has_value(), step.fits);
      if (reservation) {
        EXPECT_EQ(reservation->Bytes(), step.bytes);
        expected += step.bytes;
        // Kept alive until the case ends, since a reservation destroyed here would give its bytes
        // back and the later steps would find room they must not have.
        held.push_back(std::move(*reservation));
      }
      EXPECT_EQ(budget->Held(), expected);
    }
    held.clear();
    EXPECT_EQ(budget->Held(), 0U);
    for (const auto& account : accounts) EXPECT_EQ(account->Held(), 0U);
  }
}

TEST_F(AnswerBudgetTest, RefusalIsLoggedOncePerInterval) {
  auto budget = AnswerBudget::New(Small(100, 100));
  // The account is a temporary, yet its reservation goes on counting against the budget after the
  // statement ends.
  auto first = budget->NewAccount()->Reserve(100);
  ASSERT_TRUE(first);
  auto other = budget->NewAccount();
  EXPECT_FALSE(other->Reserve(1));
  EXPECT_FALSE(other->Reserve(1));
  ASSERT_EQ(out_->Lines().size(), 1U);
  EXPECT_NE(out_->Lines()[0].find("no room within 0s for an answer of 1 bytes"), std::string::npos);
}

TEST_F(AnswerBudgetTest, ShrinkingAndMovingGiveBackWhatIsNoLongerHeld) {
  auto budget = AnswerBudget::New(Small(100, 100));
  auto account = budget->NewAccount();
  auto reservation = account->Reserve(100);
  ASSERT_TRUE(reservation);
  EXPECT_FALSE(budget->NewAccount()->Reserve(70));
  reservation->ShrinkTo(30);
  EXPECT_EQ(budget->Held(), 30U);
  reservation->ShrinkTo(50);  // never grows
  EXPECT_EQ(reservation->Bytes(), 30U);
  // The same 70 bytes refused above now fit, as 30 + 70 fills the budget exactly.
  auto other = budget->NewAccount()->Reserve(70);
  EXPECT_TRUE(other);

  AnswerReservation moved = std::move(*reservation);
  EXPECT_EQ(reservation->Bytes(), 0U);
  EXPECT_EQ(budget->Held(), 100U);
  moved = AnswerReservation();  // assigning gives back what it held
  EXPECT_EQ(budget->Held(), 70U);
  other.reset();
  EXPECT_EQ(budget->Held(), 0U);
}

TEST_F(AnswerBudgetTest, ReservationWaitsForRoomAndGetsItWhenAnAnswerIsGone) {
  // 80 + 50 exceeds 100, so the second reservation has to wait; 60 s is long enough that the
  // release, not the time limit, ends the wait.
  auto budget = AnswerBudget::New(Small(100, 100, 60s));
  auto first = budget->NewAccount()->Reserve(80);
  ASSERT_TRUE(first);
  std::optional<AnswerReservation> second;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    second = budget->NewAccount()->Reserve(50);
    done = true;
  });
  // The first answer may go only once the waiter is counted, otherwise the second reservation
  // could find room without ever waiting.
  ASSERT_TRUE(test::WaitFor([&] { return budget->Waiting() == 1; }));
  EXPECT_FALSE(done.load());
  first.reset();  // the first answer has been sent
  waiter.join();
  ASSERT_TRUE(second);
  EXPECT_EQ(budget->Held(), 50U);
  EXPECT_EQ(budget->Waiting(), 0U);
}

TEST_F(AnswerBudgetTest, WaitEndsWhenTheClientGoes) {
  auto budget = AnswerBudget::New(Small(100, 100, 60s));
  auto first = budget->NewAccount()->Reserve(100);
  std::stop_source clientGone;
  // Starts out engaged, so finding it empty after the join proves that Reserve returned nothing.
  std::optional<AnswerReservation> second = AnswerReservation();
  std::thread waiter([&] { second = budget->NewAccount()->Reserve(50, clientGone.get_token()); });
  ASSERT_TRUE(test::WaitFor([&] { return budget->Waiting() == 1; }));
  clientGone.request_stop();
  waiter.join();
  EXPECT_FALSE(second);
  EXPECT_EQ(budget->Held(), 100U);
}

TEST_F(AnswerBudgetTest, FreedMemoryIsReturnedOnceLargeAnswersAreAllGone) {
  int returned = 0;
  auto options = Small(1000, 1000);
  options.returnAfterBytes = 100;
  options.returnMemory = [&] { ++returned; };
  auto budget = AnswerBudget::New(options);
  auto account = budget->NewAccount();
  {
    auto small = account->Reserve(50);
    auto large = account->Reserve(80);
    large.reset();
    EXPECT_EQ(returned, 0);  // an answer is still held
  }
  EXPECT_EQ(returned, 1);  // 130 bytes given back, nothing held
  account->Reserve(60).reset();
  EXPECT_EQ(returned, 1);  // 60 bytes since: too little to be worth it
  // The count of bytes given back restarts after each return of memory: 60 stays below 100, then
  // 60 + 60 = 120 reaches it.
  account->Reserve(60).reset();
  EXPECT_EQ(returned, 2);
}

}  // namespace
}  // namespace ornika
