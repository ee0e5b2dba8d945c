// Placeholder until the service wiring lands: start-up ends after the logger is in place.
#include "app/service.hpp"

namespace ornika {

void RunService(const Configuration&, const std::string&, const std::string&) {}

}  // namespace ornika
