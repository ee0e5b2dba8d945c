// Brings a stop request, made on any thread (a termination signal), to the HTTPS server that the
// main thread serves. The main thread attaches the server's stop once it listens and detaches it
// when serving has ended; a request runs the stop on the requesting thread, so that the main
// thread's serving returns. A request before the attachment makes the attachment refuse, so
// that the server never begins to serve.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace ornika {

class ServerStopper {
 public:
  ServerStopper() = default;
  ServerStopper(const ServerStopper&) = delete;
  ServerStopper& operator=(const ServerStopper&) = delete;

  // Registers the action that stops the server; false (and nothing registered) when a stop has
  // been requested already.
  bool Attach(std::function<void()> stop);
  // Forgets the action, first waiting until a run of it that has begun has returned: after this,
  // the server may go.
  void Detach();
  // Marks the stop as requested and runs the registered action, if any, on the calling thread.
  // Only the first request does anything.
  void RequestStop();
  [[nodiscard]] bool StopRequested() const;

 private:
  mutable std::mutex mu_;  // guards everything below
  std::condition_variable stopReturned_;
  bool requested_ = false;
  bool stopping_ = false;  // the action runs right now, outside the mutex
  std::function<void()> stop_;
};

}  // namespace ornika
