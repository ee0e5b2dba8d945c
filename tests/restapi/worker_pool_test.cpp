#include "restapi/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "wait_for.hpp"

namespace ornika {
namespace {

using namespace std::chrono_literals;
using test::WaitFor;

TEST(WorkerPoolTest, GrowsWithTasksInFlightUpToTheBoundAndReusesIdleWorkers) {
  WorkerPool pool(3, 60s);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool.TryRun([&, released] {
      started.fetch_add(1);
      released.wait();
    }));
  }
  ASSERT_TRUE(WaitFor([&] { return started.load() == 3; })) << "each waiting task has a worker of its own";
  EXPECT_EQ(pool.Threads(), 3U);
  EXPECT_FALSE(pool.TryRun([] {})) << "beyond the bound";
  release.set_value();
  pool.WaitIdle();

  std::atomic<int> ran{0};
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(pool.TryRun([&] { ran.fetch_add(1); }));
    pool.WaitIdle();
  }
  EXPECT_EQ(ran.load(), 10);
  EXPECT_EQ(pool.Threads(), 3U) << "idle workers take the tasks";
}

TEST(WorkerPoolTest, IdleWorkersEnd) {
  WorkerPool pool(4, 20ms);
  ASSERT_TRUE(pool.TryRun([] {}));
  EXPECT_TRUE(WaitFor([&] { return pool.Threads() == 0; }));
}

TEST(WorkerPoolTest, MayBeDestroyedByItsOwnLastTask) {
  auto pool = std::make_shared<std::unique_ptr<WorkerPool>>(std::make_unique<WorkerPool>(2, 60s));
  std::promise<void> done;
  WorkerPool& p = **pool;
  ASSERT_TRUE(p.TryRun([pool, &done]() mutable {
    pool->reset();  // the task's owner goes away while the task runs
    done.set_value();
  }));
  EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace ornika
