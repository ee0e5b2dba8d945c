/*
 * Runs the handler for one request and turns an exception into a log line and a false result.
 */
#include "restapi/server_core.hpp"

#include <exception>

#include "logging/logger.hpp"

namespace ornika {

bool RunHandler(const ServerCore& core, ResponseWriter& w, const Request& r, const std::string& remoteAddr) {
  try {
    core.handler(w, r);
    return true;
  } catch (const std::exception& e) {
    log.Error("HTTPS server: connection from {} ended by a failure: {}", remoteAddr, e.what());
  } catch (...) {
    // Catches thrown values not derived from std::exception, which offer no what().
    log.Error("HTTPS server: connection from {} ended by an unknown failure", remoteAddr);
  }
  return false;
}

}  // namespace ornika
