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
// The same text appended to `out` (which is never moved when room was reserved for it).
void Base64EncodeAppend(std::span<const std::uint8_t> data, std::string& out);
// The length of the base64 text of `size` bytes.
constexpr std::size_t Base64EncodedSize(std::size_t size) { return (size + 2) / 3 * 4; }

// The decoded bytes, or an error whose text names the offending input byte.
[[nodiscard]] Result<Bytes> Base64Decode(std::string_view text);

}  // namespace ornika
