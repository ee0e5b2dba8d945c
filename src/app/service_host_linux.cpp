#include "app/service_host.hpp"

namespace ornika {

int RunServiceHost(const std::function<int(bool withConsole)>& body) { return body(true); }

}  // namespace ornika
