#include "restapi/worker_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/panic.hpp"

namespace ornika {

struct WorkerPool::State {
  State(std::size_t max, std::chrono::nanoseconds idle) : maxInFlight(max), idleTime(idle) {}
  const std::size_t maxInFlight;
  const std::chrono::nanoseconds idleTime;

  mutable std::mutex mutex;  // guards every field below
  std::condition_variable taskQueued;
  mutable std::condition_variable changed;  // a task ended or a worker ended
  std::deque<Task> queue;
  std::size_t inFlight = 0;  // queued or running
  std::size_t threads = 0;
  std::size_t idle = 0;  // workers waiting for a task
  bool closing = false;
};

namespace {

// A worker's life: take tasks until none comes within the idle time or the pool closes. The
// worker keeps the state alive itself, so its last steps never touch a destroyed pool.
void WorkerLoop(const std::shared_ptr<WorkerPool::State>& s) {
  std::unique_lock lock(s->mutex);
  while (true) {
    ++s->idle;
    const bool got = s->taskQueued.wait_for(lock, s->idleTime, [&] { return !s->queue.empty() || s->closing; });
    --s->idle;
    if (!got || s->queue.empty()) break;
    WorkerPool::Task task = std::move(s->queue.front());
    s->queue.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // whatever the task holds is released before it counts as ended
    lock.lock();
    --s->inFlight;
    s->changed.notify_all();
  }
  --s->threads;
  s->changed.notify_all();
}

}  // namespace

WorkerPool::WorkerPool(std::size_t maxInFlight, std::chrono::nanoseconds idleTime)
    : state_(std::make_shared<State>(maxInFlight, idleTime)) {}

// Does not wait: the pool may be destroyed by its own last task (a task that held the last
// reference to the pool's owner). Workers finish what they run and end; they keep the state.
WorkerPool::~WorkerPool() {
  std::lock_guard lock(state_->mutex);
  state_->closing = true;
  state_->taskQueued.notify_all();
}

bool WorkerPool::TryRun(Task task) {
  std::unique_lock lock(state_->mutex);
  if (state_->inFlight >= state_->maxInFlight) return false;
  // An idle worker for every queued task: wake one; otherwise this task needs a new thread.
  const bool needThread = state_->idle <= state_->queue.size();
  if (needThread) {
    try {
      std::thread([s = state_] { RunGuarded([&] { WorkerLoop(s); }); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    ++state_->threads;
  }
  ++state_->inFlight;
  state_->queue.push_back(std::move(task));
  if (!needThread) state_->taskQueued.notify_one();
  return true;
}

void WorkerPool::WaitIdle() const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [this] { return state_->inFlight == 0; });
}

std::size_t WorkerPool::InFlight() const {
  std::lock_guard lock(state_->mutex);
  return state_->inFlight;
}

std::size_t WorkerPool::Threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

}  // namespace ornika
