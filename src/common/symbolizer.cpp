#include "common/symbolizer.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

namespace ornika {
namespace {

class SymbolizingThread {
 public:
  // False when the thread could not be started.
  bool Start() {
    try {
      std::thread([this] { Work(); }).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  std::string Run(const std::function<std::string()>& render) {
    std::packaged_task<std::string()> task(render);
    auto result = task.get_future();
    {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(task));
    }
    queued_.notify_one();
    return result.get();
  }

 private:
  void Work() {
    for (;;) {
      std::packaged_task<std::string()> task;
      {
        std::unique_lock lock(mu_);
        queued_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();  // an exception goes to the waiting caller through the future
    }
  }

  std::mutex mu_;  // guards tasks_
  std::condition_variable queued_;
  std::deque<std::packaged_task<std::string()>> tasks_;
};

// Never destroyed: the thread may still wait on it while the process exits.
SymbolizingThread* StartedThread() {
  static SymbolizingThread* const thread = [] {
    auto* candidate = new SymbolizingThread;
    if (candidate->Start()) return candidate;
    delete candidate;
    return static_cast<SymbolizingThread*>(nullptr);
  }();
  return thread;
}

}  // namespace

std::string RunOnSymbolizingThread(const std::function<std::string()>& render) {
  SymbolizingThread* thread = StartedThread();
  if (thread == nullptr) return render();
  return thread->Run(render);
}

}  // namespace ornika
