// The session lock of a TSE device: a lock with one permit and no owning thread. A lock request
// takes it and holds it for the whole session; the session may end on another thread (an unlock
// request, or the time-out's thread), which releases it there.
//
// A request that finds the lock held does not wait on a thread: it leaves a continuation (its
// grant) in a queue. Release hands the lock straight to the first waiter in the queue, in the
// order they came, and gives the caller that waiter's grant to run once it has let go of its own
// locks. A waiter may be withdrawn (its client went away, its wait ran out) and is then never
// granted. Closing the lock (the device was removed) refuses every waiter and every later request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <variant>

namespace ornika {

class SessionLock {
 public:
  enum class Outcome {
    Acquired,  // the lock is the caller's (or the grant's) now
    Closed,    // the lock was closed
    Full,      // as many requests as allowed wait already
  };
  // Called once for a waiter that was queued: with Acquired when the lock is handed to it, with
  // Closed when the lock closes. Never with a lock of this object held.
  using Grant = std::function<void(Outcome)>;
  using Ticket = std::uint64_t;

  // The grant of the waiter that Release handed the lock to; runs it when it goes out of scope
  // (so declare it before the caller's lock guards: it runs after they let go). Move-only.
  class Handover {
   public:
    Handover() = default;
    explicit Handover(Grant grant) : grant_(std::move(grant)) {}
    Handover(Handover&& other) noexcept : grant_(std::exchange(other.grant_, nullptr)) {}
    Handover& operator=(Handover&& other) noexcept;
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;
    ~Handover() { Run(); }
    // Runs the grant now (once).
    void Run() noexcept;

   private:
    Grant grant_;
  };

  SessionLock() = default;
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

  // Takes the lock at once when it is free and nobody waits (Acquired; `grant` is dropped);
  // refuses when closed (Closed) or when `maxWaiters` wait already (Full); otherwise queues
  // `grant` behind the earlier waiters and returns its ticket.
  [[nodiscard]] std::variant<Outcome, Ticket> Acquire(Grant grant, std::size_t maxWaiters);
  // Takes a queued waiter out: true when it still waited (its grant is then never called),
  // false when it was granted or refused already.
  bool Withdraw(Ticket ticket);
  // Frees the lock, or hands it to the first waiter, whose grant the returned handover runs.
  // The caller knows that the lock is held.
  [[nodiscard]] Handover Release();
  // Refuses every waiting and later Acquire. A holder keeps the lock until it releases it.
  void Close();
  [[nodiscard]] bool IsHeld() const;
  // How many requests wait right now.
  [[nodiscard]] std::size_t Waiting() const;

 private:
  struct Waiter {
    Ticket ticket;
    Grant grant;
  };

  mutable std::mutex mu_;  // guards the fields below
  bool held_ = false;
  bool closed_ = false;
  std::deque<Waiter> waiters_;  // in the order they came
  Ticket lastTicket_ = 0;
};

}  // namespace ornika
