// Parsing of the numbers that clients put into request paths and queries.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ornika {

// A session token from a request path: an optional sign, then decimal digits. The value is
// never refused: text that is not such a number counts as 0, and a number beyond the 32-bit
// range counts as the nearest bound. (The token is then compared with the device's counter, so
// any text that is not the current token is simply a wrong token.)
std::int32_t ParseSessionToken(std::string_view text);

// A query parameter such as "offset" or "numblocks": an optional sign, then at least one
// decimal digit, within the signed 32-bit range. Anything else is refused (nullopt).
std::optional<std::int32_t> ParseQueryInt32(std::string_view text);

// The longest a lock request may ask to wait for its TSE, in seconds.
inline constexpr std::int32_t kMaxLockWaitSeconds = 3600;

// The "wait" of a lock request: decimal digits only (no sign, no blank), at most
// kMaxLockWaitSeconds. Anything else is refused (nullopt).
std::optional<std::int32_t> ParseLockWaitSeconds(std::string_view text);

}  // namespace ornika
