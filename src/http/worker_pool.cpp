#include "http/worker_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/panic.hpp"

namespace ornika {

namespace {

// One worker thread's mailbox. A task is handed to an idle worker directly, so a woken worker
// never has to compete for the pool's mutex to find its work.
struct Worker {
  std::condition_variable wake;
  WorkerPool::Task task;  // set (under the pool's mutex) when the worker is given work
  std::string orderKey;   // while not empty, the worker runs the tasks with this key, in order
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
  // The tasks queued behind a running task with the same order key. A key is here exactly while
  // one worker holds it (its `orderKey`): that worker takes these tasks in turn.
  struct Order {
    std::deque<WorkerPool::Task> queue;
    Worker* holder = nullptr;
  };
  std::unordered_map<std::string, Order> ordered;
  std::size_t inFlight = 0;  // handed out or queued, and not yet ended
  std::size_t threads = 0;
  bool closing = false;
};

namespace {

void WorkerLoop(const std::shared_ptr<WorkerPool::State>& s, const std::shared_ptr<Worker>& self);

// Under the pool's mutex: gives `task` and `key` to the idle worker on top, which the caller wakes
// (`toWake`) once it has unlocked, or to a new thread; returns that worker. Null when no thread
// can be started; `task` and `key` are then left as they were.
Worker* Assign(const std::shared_ptr<WorkerPool::State>& s, WorkerPool::Task& task, std::string& key,
               std::shared_ptr<Worker>& toWake) {
  if (!s->idle.empty()) {
    toWake = std::move(s->idle.back());
    s->idle.pop_back();
    toWake->task = std::move(task);
    toWake->orderKey = std::move(key);
    return toWake.get();
  }
  auto worker = std::make_shared<Worker>();
  try {
    // The thread waits for the pool's mutex, held here, before it looks at its task.
    std::thread([s, worker] { RunGuarded([&] { WorkerLoop(s, worker); }); }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  worker->task = std::move(task);
  worker->orderKey = std::move(key);
  ++s->threads;
  return worker.get();
}

// Under the pool's mutex, after a task of `self` ended: the next task queued with its order key
// becomes its task, or, with none left, the order ends.
bool TakeNextInOrder(WorkerPool::State& s, Worker& self) {
  if (self.orderKey.empty()) return false;
  const auto order = s.ordered.find(self.orderKey);
  if (!order->second.queue.empty()) {
    self.task = std::move(order->second.queue.front());
    order->second.queue.pop_front();
    return true;
  }
  s.ordered.erase(order);
  self.orderKey.clear();
  return false;
}

// A worker's life: run the task it was started with, then the tasks queued behind it in its
// order, then take tasks until none comes within the idle time or the pool closes. The worker
// keeps the state alive itself, so its last steps never touch a destroyed pool.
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
    // Queued tasks are in flight: they run even when the pool closes.
    if (TakeNextInOrder(*s, *self)) continue;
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

bool WorkerPool::TryRun(Task task, std::string orderKey, bool passesBound) {
  std::unique_lock lock(state_->mutex);
  if (state_->inFlight >= state_->maxInFlight && !passesBound) return false;
  State::Order* order = nullptr;
  if (!orderKey.empty()) {
    const auto [found, first] = state_->ordered.try_emplace(orderKey);
    if (!first) {  // a worker holds this order and takes the task in turn
      found->second.queue.push_back(std::move(task));
      ++state_->inFlight;
      return true;
    }
    order = &found->second;
  }
  std::shared_ptr<Worker> toWake;
  Worker* const worker = Assign(state_, task, orderKey, toWake);
  if (worker == nullptr) {
    if (order != nullptr) state_->ordered.erase(orderKey);  // left as it was
    return false;
  }
  if (order != nullptr) order->holder = worker;
  ++state_->inFlight;
  lock.unlock();
  if (toWake) toWake->wake.notify_one();  // after unlocking, so the worker wakes to a free mutex
  return true;
}

void WorkerPool::LeaveOrder(const std::string& orderKey) {
  if (orderKey.empty()) return;
  const std::shared_ptr<State>& s = state_;
  std::unique_lock lock(s->mutex);
  const auto order = s->ordered.find(orderKey);
  if (order == s->ordered.end()) return;
  Worker& holder = *order->second.holder;
  if (order->second.queue.empty()) {
    s->ordered.erase(order);
    holder.orderKey.clear();
    return;
  }
  // The next task takes the order over on another worker; without a thread for it, the order
  // stays with this one.
  std::string key = orderKey;
  std::shared_ptr<Worker> toWake;
  Worker* const next = Assign(s, order->second.queue.front(), key, toWake);
  if (next == nullptr) return;
  order->second.queue.pop_front();
  order->second.holder = next;
  holder.orderKey.clear();
  lock.unlock();
  if (toWake) toWake->wake.notify_one();
}

bool WorkerPool::Waiting(const std::string& orderKey) const {
  if (orderKey.empty()) return false;
  std::lock_guard lock(state_->mutex);
  const auto order = state_->ordered.find(orderKey);
  return order != state_->ordered.end() && !order->second.queue.empty();
}

void WorkerPool::WaitIdle() const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [this] { return state_->inFlight == 0; });
}

bool WorkerPool::AtBound() const {
  std::lock_guard lock(state_->mutex);
  return state_->inFlight >= state_->maxInFlight;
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
