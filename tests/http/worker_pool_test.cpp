#include "http/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "support/wait_for.hpp"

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

// The worker that went idle last takes the next task: its stack and caches are warm, and the
// workers that stay idle are the ones that end.
TEST(WorkerPoolTest, TheWorkerIdleTheShortestTimeTakesTheNextTask) {
  WorkerPool pool(4, 60s);
  std::promise<void> releaseFirst, releaseSecond;
  std::promise<std::thread::id> firstThread, secondThread;
  ASSERT_TRUE(pool.TryRun([&, released = releaseFirst.get_future().share()] {
    firstThread.set_value(std::this_thread::get_id());
    released.wait();
  }));
  ASSERT_TRUE(pool.TryRun([&, released = releaseSecond.get_future().share()] {
    secondThread.set_value(std::this_thread::get_id());
    released.wait();
  }));
  const std::thread::id first = firstThread.get_future().get();
  const std::thread::id second = secondThread.get_future().get();
  releaseFirst.set_value();
  ASSERT_TRUE(WaitFor([&] { return pool.InFlight() == 1; }));
  releaseSecond.set_value();
  pool.WaitIdle();

  for (int i = 0; i < 3; ++i) {
    std::promise<std::thread::id> ranOn;
    ASSERT_TRUE(pool.TryRun([&] { ranOn.set_value(std::this_thread::get_id()); }));
    EXPECT_EQ(ranOn.get_future().get(), second) << "not the worker idle for longer (" << first << ")";
    pool.WaitIdle();
  }
  EXPECT_EQ(pool.Threads(), 2U);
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

// What ordered tasks record: the order they ran in, and on which threads.
class Trace {
 public:
  void Ran(int task) {
    std::lock_guard lock(mutex_);
    order_.push_back(task);
    threads_.insert(std::this_thread::get_id());
  }
  std::vector<int> Order() const {
    std::lock_guard lock(mutex_);
    return order_;
  }
  std::size_t Threads() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> order_;
  std::set<std::thread::id> threads_;
};

// Tasks with one order key wait for the one running, then run in the order they were given, on
// its worker; tasks with another key or none go on meanwhile. Queued tasks count as in flight.
TEST(WorkerPoolTest, TasksWithOneOrderKeyRunInTurnOnOneWorker) {
  WorkerPool pool(7, 60s);
  Trace trace;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(pool.TryRun(
      [&, released] {
        trace.Ran(0);
        released.wait();
      },
      "tse1"));
  for (int i = 1; i < 5; ++i) ASSERT_TRUE(pool.TryRun([&, i] { trace.Ran(i); }, "tse1"));

  std::promise<void> otherKey, noKey;
  ASSERT_TRUE(pool.TryRun([&] { otherKey.set_value(); }, "tse2"));
  ASSERT_TRUE(pool.TryRun([&] { noKey.set_value(); }));
  EXPECT_EQ(otherKey.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(noKey.get_future().wait_for(10s), std::future_status::ready);
  // The first task has started (its worker may start after the others were queued) and waits.
  ASSERT_TRUE(WaitFor([&] { return pool.InFlight() == 5 && !trace.Order().empty(); }));
  EXPECT_EQ(trace.Order(), std::vector<int>{0}) << "the queued tasks wait for the running one";
  for (int i = 5; i < 7; ++i) ASSERT_TRUE(pool.TryRun([&, i] { trace.Ran(i); }, "tse1"));
  EXPECT_FALSE(pool.TryRun([] {}, "tse3")) << "beyond the bound, queued tasks counted";

  release.set_value();
  pool.WaitIdle();
  EXPECT_EQ(trace.Order(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(trace.Threads(), 1U) << "one worker took them in turn";
}

// A task about to block leaves its order: the tasks behind it go on, still in turn, on another
// worker.
TEST(WorkerPoolTest, ATaskThatLeavesItsOrderNoLongerHoldsUpTheTasksBehindIt) {
  WorkerPool pool(4, 60s);
  pool.LeaveOrder("tse1");  // outside a task there is nothing to leave
  Trace trace;
  std::promise<void> queued, release;
  ASSERT_TRUE(pool.TryRun(
      [&, queuedNow = queued.get_future().share(), released = release.get_future().share()] {
        queuedNow.wait();
        pool.LeaveOrder("tse1");
        released.wait();
      },
      "tse1"));
  std::promise<void> bothRan;
  ASSERT_TRUE(pool.TryRun([&] { trace.Ran(1); }, "tse1"));
  ASSERT_TRUE(pool.TryRun(
      [&] {
        trace.Ran(2);
        bothRan.set_value();
      },
      "tse1"));
  queued.set_value();
  EXPECT_EQ(bothRan.get_future().wait_for(10s), std::future_status::ready) << "the first task still blocks";
  EXPECT_EQ(trace.Order(), (std::vector<int>{1, 2}));
  release.set_value();
  pool.WaitIdle();
}

// Queued tasks are in flight: the pool's end does not drop them.
TEST(WorkerPoolTest, QueuedTasksRunAfterThePoolIsDestroyed) {
  auto ran = std::make_shared<std::atomic<int>>(0);
  std::promise<void> release;
  {
    WorkerPool pool(4, 60s);
    ASSERT_TRUE(pool.TryRun([released = release.get_future().share()] { released.wait(); }, "tse1"));
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(pool.TryRun([ran] { ran->fetch_add(1); }, "tse1"));
  }
  release.set_value();
  EXPECT_TRUE(WaitFor([&] { return ran->load() == 2; }));
}

}  // namespace
}  // namespace ornika
