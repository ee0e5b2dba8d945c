/*
 * Checks that a waiting writer goes ahead of readers that come later, and that writers exclude
 * everyone else. The first test fixes the order of arrival through the mutex's counts of waiting
 * threads; the second relies on load.
 */
#include "common/writer_preferring_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "support/wait_for.hpp"

namespace ornika {
namespace {

using test::WaitFor;

TEST(WriterPreferringMutexTest, ReadersShareUntilAWriterWaitsThenQueueBehindIt) {
  WriterPreferringMutex mutex;
  std::shared_lock firstReader(mutex);
  {
    std::shared_lock secondReader(mutex);  // readers share while no writer waits
  }

  std::atomic<bool> writerIn{false};
  std::atomic<bool> lateReaderIn{false};
  std::thread writer([&] {
    std::unique_lock lock(mutex);
    writerIn = true;
    EXPECT_FALSE(lateReaderIn.load()) << "a reader that came after the waiting writer went first";
  });
  // The late reader may start only once the writer is queued; before that it would simply share
  // the lock with the first reader.
  ASSERT_TRUE(WaitFor([&] { return mutex.WaitingWritersForTesting() == 1; }));

  std::thread lateReader([&] {
    std::shared_lock lock(mutex);
    lateReaderIn = true;
    EXPECT_TRUE(writerIn.load());
  });
  // The late reader waits although only readers hold the lock.
  ASSERT_TRUE(WaitFor([&] { return mutex.WaitingReadersForTesting() == 1; }));
  EXPECT_FALSE(writerIn.load());
  EXPECT_FALSE(lateReaderIn.load());

  // Lets the writer in, and the late reader after it; until here neither thread can finish.
  firstReader.unlock();
  writer.join();
  lateReader.join();
  EXPECT_TRUE(lateReaderIn.load());
}

TEST(WriterPreferringMutexTest, WritersExcludeEveryoneUnderLoad) {
  WriterPreferringMutex mutex;
  long a = 0;
  long b = 0;  // always equal to a outside the exclusive hold
  // Counts writers only, so a value other than 0 on entry means two at once. A reader let in
  // beside a writer could find a and b unequal.
  std::atomic<int> holdersInside{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Each thread writes on about every third turn, offset by its number, so reads and writes
        // mix across the threads.
        if ((t + i) % 3 == 0) {
          std::unique_lock lock(mutex);
          EXPECT_EQ(holdersInside.fetch_add(1), 0);
          ++a;
          ++b;
          holdersInside.fetch_sub(1);
        } else {
          std::shared_lock lock(mutex);
          EXPECT_EQ(a, b);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(a, b);
  EXPECT_GT(a, 0);
}

}  // namespace
}  // namespace ornika
