// The answers of the data endpoints: the bytes an operation returned as the one-key JSON object
// {"data": base64}, or the {"error": code} answer of a failed operation.
#pragma once

#include <cstddef>
#include <optional>

#include "api/base64.hpp"
#include "common/error.hpp"
#include "http/answer_budget.hpp"
#include "http/http_types.hpp"

namespace ornika {

// The length of the data body {"data":"..."} and its line break for `size` bytes.
constexpr std::size_t DataAnswerBodyBytes(std::size_t size) { return Base64EncodedSize(size) + 12; }
// What answering `size` bytes holds at most: the bytes themselves and their body, while the
// body is being made. Once the bytes are gone the answer holds its body alone.
constexpr std::size_t DataAnswerPeakBytes(std::size_t size) { return size + DataAnswerBodyBytes(size); }

// Room in the connection's share of the answer budget for an answer of up to `bytes`, waiting
// for it within the budget's bound while the client is there; nullopt when none came. A request
// without a share (made by hand) gets an empty reservation.
[[nodiscard]] std::optional<AnswerReservation> ReserveAnswer(const Request& r, std::size_t bytes);
// The answer to a request for which the budget had no room: 503 with Retry-After.
void answerNoRoom(ResponseWriter& w);

// Answers a failed operation: status 500, {"error":code} through the plain-text error writer.
// The error must carry a TSE error code; anything else is a fault of the caller and is
// raised as an unexpected failure rather than left unanswered.
void returnWormErrorHandler(const Error& wormError, ResponseWriter& w);

// Answers the result of an operation that returns bytes: status 200 with {"data":base64},
// or the TSE error.
void rawResponse(const Result<Bytes>& result, ResponseWriter& w);

}  // namespace ornika
