// The request body of the data endpoints: the one-key JSON object {"data": base64} that carries a
// client's bytes. The answers in the same form are written by data_answers.hpp.
#pragma once

#include <string_view>

#include "common/error.hpp"

namespace ornika {

// The bytes carried by a request body. The body is one JSON value, white space around it
// allowed: an object whose member "data" (key in any letter case; the last such member wins,
// other members are ignored) is a base64 string or null, or null as a whole. A missing or null
// member gives empty bytes. Failures are logged and come back as TSELibrary errors with code 1
// ("Unmarshal post data failed", "Decode base64 post data failed").
[[nodiscard]] Result<Bytes> decodePostData(std::string_view postData);

}  // namespace ornika
