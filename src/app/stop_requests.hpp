// Requests to stop the running service that come from outside the process's signals: the Windows
// service manager's STOP and SHUTDOWN. The running service registers its stop action; a request
// made before that (the service manager may ask while the service still starts) runs the action
// as soon as it is registered.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace ornika {

class StopRequests {
 public:
  using Action = std::function<void(const std::string& reason)>;

  // Forgets its action when it goes, after a run of it that has begun has returned.
  class Registration {
   public:
    explicit Registration(StopRequests& owner) : owner_(&owner) {}
    ~Registration() {
      if (owner_) owner_->Unregister();
    }
    Registration(Registration&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    Registration& operator=(Registration&&) = delete;

   private:
    StopRequests* owner_;
  };

  StopRequests() = default;
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  // The one object of the process.
  static StopRequests& Process();

  // Registers `action` (one at a time); runs it at once, on this thread, when a request is pending.
  [[nodiscard]] Registration Register(Action action);
  // Runs the registered action with `reason` on the calling thread, or keeps the request for the
  // next registration. Every request reaches the action: the action decides what a repeated one does.
  void Request(const std::string& reason);

 private:
  void Unregister();

  std::mutex mu_;  // guards the two below, and is held while the action runs
  Action action_;
  std::optional<std::string> pending_;
};

}  // namespace ornika
