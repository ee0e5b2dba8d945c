// The descriptor limit on Linux and other POSIX systems: RLIMIT_NOFILE.
#include <sys/resource.h>

#include "http/descriptor_limit.hpp"

namespace ornika {

std::size_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // An unlimited hard limit would be raised to "infinity": count it as a plain large number.
  if (limit.rlim_cur == RLIM_INFINITY) return 1U << 20;
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace ornika
