// Every limit of the service itself in one place: how long a session lasts, how often TSEs are
// looked for, the client admission control's times, the log file's size, and how long a stop may
// take. The transport's limits (request sizes, deadlines of a connection) are in http/limits.hpp,
// the TSE's (block and command sizes) in worm/limits.hpp.
//
// Names are kName, but for the system's own names of the admission control's times and the
// detection pause, which keep the names they are known by.
#pragma once

#include <chrono>
#include <cstddef>

namespace ornika {

// A session lapses this long after its last operation unless the client releases it first.
inline constexpr std::chrono::seconds LockingTimeout{30};
// Lock requests that may wait for one TSE at once; beyond, a request is refused at once.
inline constexpr std::size_t kMaxLockWaiters = 1024;

// The pause between two detection passes.
inline constexpr std::chrono::seconds mountpointPollingInterval{5};

// Client admission control: a client is forgotten this long after its last counted request...
inline constexpr std::chrono::seconds clientsExpirationTime{600};
// ...each request is delayed this long while too many clients are active...
inline constexpr std::chrono::milliseconds maxClientsTimePenalty{375};
// ...and the warning about it is written at most once in this time.
inline constexpr std::chrono::seconds warningPrintTimeout{600};

// The log file is rotated at this size, and this many compressed backups are kept.
inline constexpr int kMaxLogFileSizeInMegabytes = 50;
inline constexpr int kMaxLogFilesBackup = 1;

// How long requests in progress may take to be answered once a stop is asked for.
inline constexpr std::chrono::seconds kStopGrace{10};
// How long the whole stop may take, from the signal to the end of the process: below the 15 s
// that an administrator (and the unit's stop time-out) can count on.
inline constexpr std::chrono::milliseconds kStopLimit{14'000};

}  // namespace ornika
