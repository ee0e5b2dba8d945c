#include <gtest/gtest.h>

#include "api/data_answers.hpp"
#include "api/data_handlers.hpp"
#include "api/handlers_fixture.hpp"
#include "http/answer_budget.hpp"
#include "worm/limits.hpp"

namespace ornika::test {
namespace {

// WORM-store reads within the connection's share of the answer budget.
class AnswerBudgetHandlersTest : public HandlersTest {
 protected:
  void SetUp() override {
    HandlersTest::SetUp();
    ASSERT_EQ(Device()->Reserve(LockingTimeout), 1);
    out_->Clear();
  }

  ResponseWriter Read(int blocks, const std::shared_ptr<AnswerAccount>& account) {
    Request r;
    r.method = "GET";
    r.rawQuery = "offset=0&numblocks=" + std::to_string(blocks);
    r.answers = account;
    ResponseWriter w;
    w.Header().Set("Content-Type", kJson);
    ReadWormStoreHandler(list_, w, r, SessionParams(kSerial, "1"));
    return w;
  }

  static AnswerBudget::Options Budget(std::size_t total) {
    AnswerBudget::Options o;
    o.totalBytes = total;
    o.perConnectionBytes = total;
    o.maxWait = std::chrono::milliseconds::zero();
    return o;
  }
};

TEST_F(AnswerBudgetHandlersTest, ReadHoldsItsBodyInTheBudgetUntilTheAnswerIsGone) {
  auto budget = AnswerBudget::New(Budget(1 << 20));
  {
    ResponseWriter w = Read(4, budget->NewAccount());
    EXPECT_EQ(w.Status(), 200);
    EXPECT_EQ(w.Body().size(), DataAnswerBodyBytes(4 * kWormBlockSize));
    // While the bytes were read and encoded it held both; now the body alone.
    EXPECT_EQ(w.BudgetHeld(), w.Body().size());
    EXPECT_EQ(budget->Held(), w.Body().size());
  }
  EXPECT_EQ(budget->Held(), 0U);
}

TEST_F(AnswerBudgetHandlersTest, ReadIsRefusedWithRetryAfterWhenTheBudgetIsSpent) {
  auto budget = AnswerBudget::New(Budget(DataAnswerPeakBytes(4 * kWormBlockSize)));
  ResponseWriter held = Read(4, budget->NewAccount());  // not yet sent
  ASSERT_EQ(held.Status(), 200);
  const int callsBefore = DataCalls();

  // The body alone is held now; a read of the same size needs its bytes as well.
  ResponseWriter refused = Read(4, budget->NewAccount());
  EXPECT_EQ(refused.Status(), 503);
  EXPECT_EQ(refused.Headers().Get("Retry-After"), "1");
  EXPECT_EQ(refused.Headers().Get("Content-Type"), kPlainText);
  EXPECT_EQ(DataCalls(), callsBefore);  // the TSE was not asked
  EXPECT_EQ(Logged("ERROR").size(), 1U);

  // A smaller read still fits beside it.
  EXPECT_EQ(Read(1, budget->NewAccount()).Status(), 200);
  held = ResponseWriter();  // the first answer has been sent
  EXPECT_EQ(Read(4, budget->NewAccount()).Status(), 200);
  EXPECT_TRUE(Device()->IsTSELocked());
}

}  // namespace
}  // namespace ornika::test
