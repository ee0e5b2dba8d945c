// Request and answer bodies of the data endpoints: the one-key JSON object {"data": base64}
// that carries bytes in both directions, and the {"error": code} answer of a failed operation.
#pragma once

#include <string_view>

#include "common/error.hpp"
#include "restapi/http_types.hpp"

namespace ornika {

// The bytes carried by a request body. The body is one JSON value, white space around it
// allowed: an object whose member "data" (key in any letter case; the last such member wins,
// other members are ignored) is a base64 string or null, or null as a whole. A missing or null
// member gives empty bytes. Failures are logged and come back as WormErrors with code 1
// ("Unmarshal post data failed", "Decode base64 post data failed").
Result<Bytes> decodePostData(std::string_view postData);

// Answers a failed operation: status 500, {"error":code} through the plain-text error writer.
// The error must carry a TSE error code; anything else is a fault of the caller and is
// raised as an unexpected failure rather than left unanswered.
void returnWormErrorHandler(const Error& wormError, ResponseWriter& w);

// Answers the result of an operation that returns bytes: status 200 with {"data":base64},
// or the TSE error.
void rawResponse(const Result<Bytes>& result, ResponseWriter& w);

}  // namespace ornika
