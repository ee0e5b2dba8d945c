// The process's limit on open descriptors (sockets and files), and how many connections the
// server may hold under it. Platform code: one source file per system.
#pragma once

#include <cstddef>

namespace ornika {

// Raises the soft descriptor limit to the hard limit where the system has such limits, and
// returns the limit in force afterwards (0 when the system has no such limit to report).
std::size_t RaiseDescriptorLimit();

// The open connections the server allows under `descriptorLimit`: the limit less the room kept
// for TSEs, log files and the listening socket. 0 for a system without a limit means no cap.
std::size_t ConnectionCapFor(std::size_t descriptorLimit);

}  // namespace ornika
