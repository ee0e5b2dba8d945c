// The threads that run the request handlers that may block for a long time (a command waiting
// for its TSE), which never run on the I/O threads: each task gets an idle worker, or a new
// thread when none is idle, up to a bound on the tasks in flight. A worker left idle for a while
// ends, so a burst of requests does not keep its threads forever.
//
// Tasks may carry an order key. Tasks with the same key run one after another, in the order they
// were given, on the worker that runs the first: it takes each next one as it finishes, so a
// stream of operations on one TSE wakes no further thread and never has several workers queue
// for the TSE. A task about to block for long lets its order go (LeaveOrder, with the key it was
// given), so the tasks behind it do not wait for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace ornika {

class WorkerPool {
 public:
  using Task = std::function<void()>;

  WorkerPool(std::size_t maxInFlight, std::chrono::nanoseconds idleTime);
  // Idle workers end at once, busy ones after their task and the tasks queued behind it; their
  // owner waits for the tasks it cares about (the server waits for its connections).
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `task` on a worker, after the earlier tasks with the same `orderKey` when it is not
  // empty; false (and `task` is not run) when `maxInFlight` tasks are in flight (running or
  // queued) already or a thread cannot be started. A task must not throw. `passesBound` lets
  // the task run beyond `maxInFlight`, when a thread can be had.
  [[nodiscard]] bool TryRun(Task task, std::string orderKey = {}, bool passesBound = false);
  [[nodiscard]] bool AtBound() const;
  // Called by the task running with `orderKey`, on its worker, when it is about to block for long:
  // the tasks queued behind it with that key go on without it, on another worker. Does nothing
  // when no task holds the key. Call it at most once per task: after it, the key may belong to
  // the next task.
  void LeaveOrder(const std::string& orderKey);
  // Whether tasks wait behind the one running with `orderKey` (none, for the empty key).
  [[nodiscard]] bool Waiting(const std::string& orderKey) const;
  // Waits until no task is in flight.
  void WaitIdle() const;

  [[nodiscard]] std::size_t InFlight() const;
  [[nodiscard]] std::size_t Threads() const;

  struct State;  // shared with the workers, defined in the source

 private:
  std::shared_ptr<State> state_;  // shared with the workers, which may outlive this object briefly
};

}  // namespace ornika
