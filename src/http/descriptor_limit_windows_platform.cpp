// The descriptor limit on Windows: sockets are not counted against a per-process limit that a
// program could raise, so there is none to report and the server sets no cap from it.
#include "http/descriptor_limit.hpp"

namespace ornika {

std::size_t RaiseDescriptorLimit() { return 0; }

}  // namespace ornika
