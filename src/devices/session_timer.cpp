#include "devices/session_timer.hpp"

#include <utility>

#include "common/panic.hpp"

namespace ornika {

SessionTimer::SessionTimer(Action action, const ThreadStarter& startThread) : state_(std::make_shared<State>()) {
  state_->action = std::move(action);
  std::function<void()> body = [state = state_] { RunGuarded([&] { Work(state); }); };
  worker_ = startThread ? startThread(std::move(body)) : std::thread(std::move(body));
}

SessionTimer::~SessionTimer() { Shutdown(); }

void SessionTimer::Arm(std::chrono::nanoseconds after, std::uint64_t ticket) noexcept {
  bool wake = false;
  {
    std::lock_guard lock(state_->mu);
    if (state_->quit) return;
    const Clock::time_point due = Clock::now() + after;
    state_->due = due;
    state_->ticket = ticket;
    // A worker that sleeps to a moment at or before this one finds the new firing when it wakes
    // by itself; only an earlier firing, or a worker sleeping without a limit, needs a wake-up.
    wake = state_->sleeping && (!state_->sleepingUntil || due < *state_->sleepingUntil);
  }
  if (wake) state_->changed.notify_one();
}

void SessionTimer::Stop() noexcept {
  // No wake-up: the worker wakes at its moment, finds nothing due and sleeps on.
  std::lock_guard lock(state_->mu);
  if (state_->due) state_->stoppedDue = state_->due;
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

std::uint64_t SessionTimer::WakeUpsForTesting() const {
  std::lock_guard lock(state_->mu);
  return state_->wakeUps;
}

void SessionTimer::Work(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mu);
  while (!state->quit) {
    if (!state->due) {
      if (state->stoppedDue && Clock::now() >= *state->stoppedDue) state->stoppedDue.reset();
      Sleep(*state, lock, state->stoppedDue);
      continue;
    }
    if (Clock::now() < *state->due) {
      Sleep(*state, lock, *state->due);
      continue;
    }
    const std::uint64_t ticket = state->ticket;
    state->due.reset();
    lock.unlock();
    state->action(ticket);  // without the timer's lock: the action may Arm, Stop or destroy it
    lock.lock();
  }
}

void SessionTimer::Sleep(State& state, std::unique_lock<std::mutex>& lock, std::optional<Clock::time_point> until) {
  state.sleeping = true;
  state.sleepingUntil = until;
  if (until) {
    state.changed.wait_until(lock, *until);
  } else {
    state.changed.wait(lock);
  }
  state.sleeping = false;
  state.sleepingUntil.reset();
  ++state.wakeUps;
}

}  // namespace ornika
