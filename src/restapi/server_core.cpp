#include "restapi/server_core.hpp"

#include <exception>

#include "logging/logger.hpp"

namespace ornika {

bool RunHandler(const ServerCore& core, ResponseWriter& w, const Request& r, const std::string& remoteAddr) {
  try {
    core.handler(w, r);
    return true;
  } catch (const std::exception& e) {
    log.Errorf("HTTPS server: connection from %s ended by a failure: %s", remoteAddr, e.what());
  } catch (...) {
    log.Errorf("HTTPS server: connection from %s ended by an unknown failure", remoteAddr);
  }
  return false;
}

}  // namespace ornika
