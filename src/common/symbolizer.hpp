// Turning code addresses into function names and source places is done on one long-lived thread.
// The stack-trace library keeps a symbolising state (the program's debug information, tens of
// megabytes) per thread that symbolises and never frees it; a service whose requests run on
// changing threads would grow by that much for every thread that ever wrote a trace. Here only
// the symbolising thread ever holds such a state, so memory stays flat however many threads fail.
#pragma once

#include <functional>
#include <string>

namespace ornika {

// Runs `render` on the symbolising thread and returns its result; the calling thread waits. The
// thread starts at the first call and lives as long as the process. Should it not be startable,
// `render` runs on the calling thread instead.
std::string RunOnSymbolizingThread(const std::function<std::string()>& render);

}  // namespace ornika
