// Windows has no notification socket: the Windows service reports its state its own way.
#include "app/service_notifier.hpp"

namespace ornika {

std::shared_ptr<ServiceNotifier> NewServiceManagerNotifier(const char* /*notifySocket*/) { return nullptr; }

// No watchdog reads it on Windows.
long CurrentProcessId() { return 0; }

}  // namespace ornika
