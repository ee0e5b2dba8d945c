// Every limit of the transport in one place: what a connection may take to deliver a request,
// how large a request may be, how many requests and connections are served at once. The service's
// own limits (sessions, admission control) are in config/limits.hpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace ornika {

// A connection delivers each request, head and body, within this time of its start or of the
// previous answer; otherwise it is closed. Handlers themselves have no time limit: a lock request
// may wait as long as its TSE is held.
inline constexpr std::chrono::seconds kRequestDeadline{60};
// Largest request head (request line and header fields) and body; larger requests are answered
// 413 without reaching a handler.
inline constexpr std::size_t kMaxRequestHeadBytes = 16 * 1024;
inline constexpr std::uint64_t kMaxRequestBodyBytes = 16 * 1024 * 1024;
// A chunked body: the extensions of one chunk (the text after its size), and of all chunks of a
// request together, are bounded; larger ones are answered 413. The last chunk and the trailer
// section count against kMaxRequestHeadBytes together with the head (beyond it: 431); trailer
// fields are read and dropped, never handed on as header fields.
inline constexpr std::size_t kMaxChunkExtensionBytes = 1024;
inline constexpr std::size_t kMaxChunkExtensionsTotalBytes = 16 * 1024;
// Header fields live in Beast's fields, which refuse a name or value beyond 64 KiB: the head limit
// keeps every field of a request, and the Location of a redirect built from its path, below that.
static_assert(kMaxRequestHeadBytes < 64 * 1024 - 2);
// An answer that makes no progress for this long ends its connection, or over HTTP/2 its stream
// when only that stream's flow-control window stays shut; what it held goes with it. A reader
// that keeps taking some, however slowly, is not cut off by it.
inline constexpr std::chrono::seconds kWriteDeadline{60};
// HTTP/2: requests one connection may have open at once (sent to the client as
// SETTINGS_MAX_CONCURRENT_STREAMS; further streams are refused). The header list of a request is
// bounded by kMaxRequestHeadBytes (advertised as SETTINGS_MAX_HEADER_LIST_SIZE), its body by
// kMaxRequestBodyBytes, and the bodies a connection holds before their handlers run, all streams
// together, by kMaxRequestBodyBytes as well.
inline constexpr std::uint32_t kMaxHTTP2ConcurrentStreams = 100;
// HTTP/2: requests of one connection in their handlers at once (on a worker, or waiting for their
// TSE). A request that arrives beyond it is held, unstarted, in the connection and started in
// arrival order as earlier ones are answered; a held request whose stream is reset never runs.
inline constexpr std::uint32_t kMaxHTTP2RequestsInHandlers = 32;
// HTTP/2: stream resets a client may send, a burst of this many and then this many a second;
// beyond, it resets streams faster than it could use them, and the connection ends with GOAWAY
// (ENHANCE_YOUR_CALM).
inline constexpr std::uint32_t kHTTP2ResetBurst = 100;
inline constexpr std::uint32_t kHTTP2ResetsPerSecond = 10;
// HTTP/2: header blocks over the head limit that one connection may send; the next one ends it
// with GOAWAY (ENHANCE_YOUR_CALM).
inline constexpr std::uint32_t kMaxHTTP2OversizeHeaderBlocks = 2;
// A new connection completes its TLS handshake within this time or is closed.
inline constexpr std::chrono::seconds kTLSHandshakeDeadline{10};
// How long the server waits for the client's answer to its TLS close notification.
inline constexpr std::chrono::seconds kTLSShutdownTimeout{5};
// An answer sent before its request was read to the end (413, 400) is followed by a lingering
// close: the server stops reading, sends, shuts down its sending side and then reads and drops
// what the client still sends for at most this long, so that the client sees the answer
// instead of a connection reset.
inline constexpr std::chrono::seconds kLingeringCloseTime{2};
// Pause after a failed accept (for instance when the process ran out of file descriptors), so
// the accept loop neither spins nor ends.
inline constexpr std::chrono::milliseconds kAcceptRetryDelay{500};

// Requests being handled at once (read in full, answer not yet written); beyond it a request is
// answered 503 with Retry-After. Each holds a worker thread while it runs, or waits in line for
// its TSE.
inline constexpr std::size_t kMaxRequestsInFlight = 4096;
// What the Retry-After header of that 503 says, in seconds.
inline constexpr int kRetryAfterSeconds = 1;
// A worker thread with nothing to do for this long ends; the pool starts threads again as
// requests arrive.
inline constexpr std::chrono::seconds kWorkerIdleTime{60};

// The answer budget: bytes held for answers computed and not yet handed to the socket (a 16 MiB
// WORM-store read holds about 38 MiB while its base64 text is made, 22 MiB afterwards), in all
// and per connection. A read beyond it waits this long for room, then is answered 503.
inline constexpr std::size_t kAnswerBudgetBytes = 256 * 1024 * 1024;
inline constexpr std::size_t kAnswerBudgetPerConnectionBytes = 64 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kAnswerBudgetWait{5000};
// Once answers of at least this many bytes have been given back and none is held any more,
// the memory the allocator keeps is handed back to the system.
inline constexpr std::size_t kReturnMemoryAfterBytes = 8 * 1024 * 1024;

// Open connections are capped below the descriptor limit, leaving this many descriptors (or an
// eighth of the limit, whichever is more) for TSEs, log files and the listening socket...
inline constexpr std::size_t kReservedDescriptors = 64;
// ...and one client address may hold at most this share (1/n) of the connections.
inline constexpr std::size_t kPerAddressShare = 8;
// Lines about refused requests and connections and failed accepts are written at most this often.
inline constexpr std::chrono::seconds kOverloadLogInterval{60};

}  // namespace ornika
