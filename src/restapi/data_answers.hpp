// The answers of the data endpoints: the bytes an operation returned as the one-key JSON object
// {"data": base64}, or the {"error": code} answer of a failed operation.
#pragma once

#include "common/error.hpp"
#include "restapi/http_types.hpp"

namespace ornika {

// Answers a failed operation: status 500, {"error":code} through the plain-text error writer.
// The error must carry a TSE error code; anything else is a fault of the caller and is
// raised as an unexpected failure rather than left unanswered.
void returnWormErrorHandler(const Error& wormError, ResponseWriter& w);

// Answers the result of an operation that returns bytes: status 200 with {"data":base64},
// or the TSE error.
void rawResponse(const Result<Bytes>& result, ResponseWriter& w);

}  // namespace ornika
