// Every limit of the REST API in one place: what a connection may take to deliver a request,
// how large a request may be, and the client admission control's times.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace ornika {

// A connection delivers each request, head and body, within this time of its start or of the
// previous answer; otherwise it is closed. Writing an answer has the same bound. Handlers
// themselves have no time limit: a lock request may wait as long as its TSE is held.
inline constexpr std::chrono::seconds kRequestDeadline{60};
// Largest request head (request line and header fields) and body; larger requests are answered
// 413 without reaching a handler.
inline constexpr std::size_t kMaxRequestHeadBytes = 16 * 1024;
inline constexpr std::uint64_t kMaxRequestBodyBytes = 16 * 1024 * 1024;
// HTTP/2: requests one connection may have open at once (sent to the client as
// SETTINGS_MAX_CONCURRENT_STREAMS; further streams are refused). The header list of a request is
// bounded by kMaxRequestHeadBytes, its body by kMaxRequestBodyBytes, and the bodies a connection
// is still receiving, all streams together, by kMaxRequestBodyBytes as well.
inline constexpr std::uint32_t kMaxHTTP2ConcurrentStreams = 100;
// How long the server waits for the client's answer to its TLS close notification.
inline constexpr std::chrono::seconds kTLSShutdownTimeout{5};
// Pause after a failed accept (for instance when the process ran out of file descriptors), so
// the accept loop neither spins nor ends.
inline constexpr std::chrono::milliseconds kAcceptRetryDelay{500};

// Client admission control: a client is forgotten this long after its last counted request...
inline constexpr std::chrono::seconds clientsExpirationTime{600};
// ...each request is delayed this long while too many clients are active...
inline constexpr std::chrono::milliseconds maxClientsTimePenalty{375};
// ...and the warning about it is written at most once in this time.
inline constexpr std::chrono::seconds warningPrintTimeout{600};

}  // namespace ornika
