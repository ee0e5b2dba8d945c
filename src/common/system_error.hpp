// The service's error for a failed system call: the operation, what it worked on and the system's
// own text for the error number, as "open /x/ornikaConfig.txt: No such file or directory".
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace ornika {

// The system's text for the error number `err` ("No such file or directory").
[[nodiscard]] std::string ErrnoText(int err);

// "<operation> <subject>: <text of err>". `err` defaults to errno as it is at the call, so call this
// right after the failing call, before anything can change errno.
[[nodiscard]] Error SystemError(std::string_view operation, std::string_view subject, int err = errno);

}  // namespace ornika
