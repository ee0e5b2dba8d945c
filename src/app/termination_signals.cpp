#include "app/termination_signals.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <string>
#include <thread>

#include "common/panic.hpp"

namespace ornika {

namespace asio = boost::asio;

struct TerminationSignals::Impl {
  explicit Impl(std::function<void(const std::string&)> action) : onFirstSignal(std::move(action)) {}

  void WaitForNext() {
    signals.async_wait([this](const boost::system::error_code& ec, int signalNumber) {
      if (ec) return;  // cancelled: the object goes away
      if (!signalled) {
        signalled = true;
        onFirstSignal(TerminationSignalName(signalNumber));
      }
      WaitForNext();
    });
  }

  std::function<void(const std::string&)> onFirstSignal;
  asio::io_context ioc{1};
  // Installed here, before the thread starts: from now on the signals are queued for the thread.
  asio::signal_set signals{ioc, SIGTERM, SIGINT};
  bool signalled = false;  // touched only on the thread
  std::thread thread;      // last: started when everything above exists
};

TerminationSignals::TerminationSignals(std::function<void(const std::string& signalName)> onFirstSignal)
    : impl_(std::make_unique<Impl>(std::move(onFirstSignal))) {
  impl_->WaitForNext();
  impl_->thread = std::thread([impl = impl_.get()] { RunGuarded([impl] { impl->ioc.run(); }); });
}

TerminationSignals::~TerminationSignals() {
  // Posted, so that it runs after an action in progress; cancelling and leaving run() ends the
  // thread, and destroying the signal set gives the signals back their default handling.
  asio::post(impl_->ioc, [impl = impl_.get()] {
    boost::system::error_code ignored;
    impl->signals.cancel(ignored);
    impl->ioc.stop();
  });
  impl_->thread.join();
}

std::string TerminationSignalName(int signalNumber) {
  switch (signalNumber) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    default:
      return "signal " + std::to_string(signalNumber);
  }
}

}  // namespace ornika
