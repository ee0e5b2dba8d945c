#include "devices/session_timer.hpp"

#include <utility>

#include "common/panic.hpp"

namespace ornika {

SessionTimer::SessionTimer(Action action) : state_(std::make_shared<State>()) {
  state_->action = std::move(action);
}

SessionTimer::~SessionTimer() { Shutdown(); }

void SessionTimer::Arm(std::chrono::nanoseconds after, std::uint64_t ticket) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->quit) return;
    state_->due = Clock::now() + after;
    state_->ticket = ticket;
  }
  state_->changed.notify_one();
  std::lock_guard lock(workerMu_);
  if (!worker_.joinable()) worker_ = std::thread([state = state_] { RunGuarded([&] { Work(state); }); });
}

void SessionTimer::Stop() {
  std::lock_guard lock(state_->mu);
  state_->due.reset();
}

void SessionTimer::Shutdown() {
  {
    std::lock_guard lock(state_->mu);
    state_->quit = true;
    state_->due.reset();
  }
  state_->changed.notify_one();
  std::lock_guard lock(workerMu_);
  if (!worker_.joinable()) return;
  if (worker_.get_id() == std::this_thread::get_id()) {
    // Called from inside the action: the worker sees `quit` when the action returns and ends;
    // it owns its share of the state, so nothing it touches goes away under it.
    worker_.detach();
  } else {
    worker_.join();
  }
}

void SessionTimer::Work(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mu);
  while (!state->quit) {
    if (!state->due) {
      state->changed.wait(lock);
      continue;
    }
    if (Clock::now() < *state->due) {
      state->changed.wait_until(lock, *state->due);
      continue;
    }
    const std::uint64_t ticket = state->ticket;
    state->due.reset();
    lock.unlock();
    state->action(ticket);  // without the timer's lock: the action may Arm, Stop or destroy it
    lock.lock();
  }
}

}  // namespace ornika
