// The Date field of every answer.
#pragma once

#include <string>

namespace ornika {

// The current time as an IMF-fixdate ("Tue, 15 Nov 1994 08:12:31 GMT"): the calling thread's
// own text, valid until its next call, so that an answer takes it without a copy of its own.
const std::string& HTTPDate();

}  // namespace ornika
