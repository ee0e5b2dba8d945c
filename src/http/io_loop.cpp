/*
 * Re-enters run() each time an exception escapes it, which asio permits without a restart(), and
 * returns once run() ends normally.
 */
#include "http/io_loop.hpp"

#include <exception>

#include "logging/logger.hpp"

namespace ornika {

void RunIOLoop(boost::asio::io_context& loop) {
  for (;;) {
    try {
      loop.run();
      return;
    } catch (const std::exception& e) {
      log.Debug("HTTPS server: I/O thread recovered from a failure: {}", e.what());
    } catch (...) {
      log.Debug("HTTPS server: I/O thread recovered from an unknown failure");
    }
  }
}

}  // namespace ornika
