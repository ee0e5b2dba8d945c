#include "restapi/worker_pool.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/panic.hpp"

namespace ornika {

namespace {

// One worker thread's mailbox. A task is handed to an idle worker directly, so a woken worker
// never has to compete for the pool's mutex to find its work.
struct Worker {
  std::condition_variable wake;
  WorkerPool::Task task;  // set (under the pool's mutex) when the worker is given work
};

}  // namespace

struct WorkerPool::State {
  State(std::size_t max, std::chrono::nanoseconds idle) : maxInFlight(max), idleTime(idle) {}
  const std::size_t maxInFlight;
  const std::chrono::nanoseconds idleTime;

  mutable std::mutex mutex;                 // guards every field below and every worker's task
  mutable std::condition_variable changed;  // a task ended or a worker ended
  // Idle workers, the one that went idle last on top: it is handed the next task, while its
  // caches are warm, and the workers at the bottom are the ones left to end when idle too long.
  std::vector<std::shared_ptr<Worker>> idle;
  std::size_t inFlight = 0;  // handed out and not yet ended
  std::size_t threads = 0;
  bool closing = false;
};

namespace {

// A worker's life: run the task it was started with, then take tasks until none comes within
// the idle time or the pool closes. The worker keeps the state alive itself, so its last steps
// never touch a destroyed pool.
void WorkerLoop(const std::shared_ptr<WorkerPool::State>& s, const std::shared_ptr<Worker>& self) {
  std::unique_lock lock(s->mutex);
  while (self->task) {
    WorkerPool::Task task = std::move(self->task);
    self->task = nullptr;
    lock.unlock();
    task();
    task = nullptr;  // whatever the task holds is released before it counts as ended
    lock.lock();
    --s->inFlight;
    s->changed.notify_all();
    if (s->closing) break;
    s->idle.push_back(self);
    self->wake.wait_for(lock, s->idleTime, [&] { return self->task || s->closing; });
    // A worker leaves the idle list only by being handed a task, so one that wakes without a
    // task (idle too long, or the pool closing) is still on it and takes itself off.
    if (!self->task) std::erase(s->idle, self);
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
  for (const auto& worker : state_->idle) worker->wake.notify_one();
}

bool WorkerPool::TryRun(Task task) {
  std::unique_lock lock(state_->mutex);
  if (state_->inFlight >= state_->maxInFlight) return false;
  if (!state_->idle.empty()) {
    std::shared_ptr<Worker> worker = std::move(state_->idle.back());
    state_->idle.pop_back();
    worker->task = std::move(task);
    ++state_->inFlight;
    lock.unlock();
    worker->wake.notify_one();  // after unlocking, so the worker wakes to a free mutex
    return true;
  }
  auto worker = std::make_shared<Worker>();
  worker->task = std::move(task);
  try {
    std::thread([s = state_, worker] { RunGuarded([&] { WorkerLoop(s, worker); }); }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  ++state_->threads;
  ++state_->inFlight;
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
