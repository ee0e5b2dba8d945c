// Base64 with the standard alphabet and "=" padding, in both directions. Decoding is strict:
// the padding must be there, every character must belong to the alphabet; only line breaks
// (CR and LF) are skipped, because clients that wrap long base64 text send them.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace ornika {

std::string Base64Encode(std::span<const std::uint8_t> data);

// The decoded bytes, or an error whose text names the offending input byte.
[[nodiscard]] Result<Bytes> Base64Decode(std::string_view text);

}  // namespace ornika
