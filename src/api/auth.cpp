#include "api/auth.hpp"

#include "api/basic_credentials.hpp"
#include "api/error_answers.hpp"
#include "common/panic.hpp"
#include "devices/tse_device_list.hpp"
#include "logging/logger.hpp"

namespace ornika {

std::string formatRequest(const Request& r) { return fmt::format("{} {} ", r.method, r.target); }

RouteHandler BasicAuth(TSEDeviceList& connectedTSEs, ornikaHTTPHandler handler, std::string requiredUser,
                       std::string requiredPassword, std::shared_ptr<HTTPClientManagerInterface> httpClientsManager,
                       bool enableTooManyClientsDelay, std::shared_ptr<AuthThrottle> throttle) {
  return [&connectedTSEs, handler = std::move(handler),
          authenticator = BasicAuthenticator(std::move(requiredUser), std::move(requiredPassword), std::move(throttle)),
          httpClientsManager = std::move(httpClientsManager),
          enableTooManyClientsDelay](ResponseWriter& w, const Request& r, const RouteParams& params) {
    if (!authenticator.Authenticate(r, w)) return;  // nothing logged, not counted, not handled
    w.Header().Set("Content-Type", "application/json");
    // The request text is the message itself, never a format: a URL may hold '%'. It is made
    // only when debug lines are written.
    const bool debug = log.Enabled(Level::Debug);
    if (debug) log.Debug("{}", formatRequest(r));
    if (enableTooManyClientsDelay)
      AdmitRequest(*httpClientsManager, r.remoteAddr, connectedTSEs.Length(), r.leaveOrder);
    handler(connectedTSEs, w, r, params);
    if (debug) log.Debug("{}->done", formatRequest(r));
  };
}

void PanicHandler(ResponseWriter& w, const Request& r, std::exception_ptr recover) {
  std::string failure;
  std::string stack;
  try {
    std::rethrow_exception(std::move(recover));
  } catch (const Panic& p) {
    failure = p.what();
    stack = p.StackTrace();  // where the failure was raised, which is what a reader needs
  } catch (const std::exception& e) {
    failure = e.what();
    stack = CurrentStackTrace();
  } catch (...) {
    failure = "unknown failure";
    stack = CurrentStackTrace();
  }
  log.Error("Server recovered from panic, request: {}, error: {}, stack: {}", formatRequest(r), failure, stack);
  AnswerError(w, APIError::InternalError);
}

}  // namespace ornika
