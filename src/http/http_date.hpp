// The Date field of every answer.
#pragma once

#include <string>

namespace ornika {

// The current time as an IMF-fixdate ("Tue, 15 Nov 1994 08:12:31 GMT").
std::string HTTPDate();

}  // namespace ornika
