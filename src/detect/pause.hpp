// A pause that a stop request ends early: the detection loop's wait between passes.
#pragma once

#include <chrono>
#include <stop_token>

namespace ornika {

// Pauses for `duration` or until a stop is requested through `stop`; true when it was requested
// (at once when it already had been).
bool PauseUnlessStopped(const std::stop_token& stop, std::chrono::nanoseconds duration);

}  // namespace ornika
