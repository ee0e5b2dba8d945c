// The threads that run request handlers. Handlers may block for a long time (a lock request
// waits for its TSE), so they never run on the I/O threads: each task gets an idle worker, or a
// new thread when none is idle, up to a bound on the tasks in flight. A worker left idle for a
// while ends, so a burst of waiting lock requests does not keep its threads forever.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace ornika {

class WorkerPool {
 public:
  using Task = std::function<void()>;

  WorkerPool(std::size_t maxInFlight, std::chrono::nanoseconds idleTime);
  // Idle workers end at once, busy ones after their task; their owner waits for the tasks it
  // cares about (the server waits for its connections).
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `task` on a worker; false (and `task` is not run) when `maxInFlight` tasks are
  // running already or a thread cannot be started. A task must not throw.
  [[nodiscard]] bool TryRun(Task task);
  // Waits until no task is running.
  void WaitIdle() const;

  [[nodiscard]] std::size_t InFlight() const;
  [[nodiscard]] std::size_t Threads() const;

  struct State;  // shared with the workers, defined in the source

 private:
  std::shared_ptr<State> state_;  // shared with the workers, which may outlive this object briefly
};

}  // namespace ornika
