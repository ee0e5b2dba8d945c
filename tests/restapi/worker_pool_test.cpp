/*
 * Runs small tasks on a WorkerPool and watches how many threads it holds, which of them takes a
 * task and when they end. Promises hold tasks at a known point, so that the number in flight is
 * certain when it is checked; WaitIdle and WaitFor then let the pool settle before the next step.
 */
#include "restapi/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "wait_for.hpp"

namespace ornika {
namespace {

using namespace std::chrono_literals;
using test::WaitFor;

TEST(WorkerPoolTest, GrowsWithTasksInFlightUpToTheBoundAndReusesIdleWorkers) {
  WorkerPool pool(3, 60s);
  std::promise<void> release;
  // All three tasks wait for the same release, which a plain future, readable only once, couldn't
  // serve.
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
  // With three tasks held and a bound of three, the fourth is refused at once and not queued.
  EXPECT_FALSE(pool.TryRun([] {})) << "beyond the bound";
  release.set_value();
  // The tasks refer to local variables that are destroyed before the pool, so they have to finish
  // here.
  pool.WaitIdle();

  std::atomic<int> ran{0};
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(pool.TryRun([&] { ran.fetch_add(1); }));
    // Waiting after each task keeps one in flight at a time, so ten tasks need no fourth thread.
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
  // Both tasks have started and neither is released yet, so they must be on two different threads.
  const std::thread::id first = firstThread.get_future().get();
  const std::thread::id second = secondThread.get_future().get();
  releaseFirst.set_value();
  // The first task has to be over before the second is released; this fixes the order in which the
  // workers go idle.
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

// No minimum is kept: after 20 ms without work even the last thread ends. The count is polled
// because that happens on the worker's own time.
TEST(WorkerPoolTest, IdleWorkersEnd) {
  WorkerPool pool(4, 20ms);
  ASSERT_TRUE(pool.TryRun([] {}));
  EXPECT_TRUE(WaitFor([&] { return pool.Threads() == 0; }));
}

// The pool's destructor runs on one of its own workers here, and a thread can't join itself. The
// promise is set after the reset, so it also shows that the destructor returned and that the
// task's captures outlived the pool.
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
