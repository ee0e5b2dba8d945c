// The default API token: six decimal digits from a cryptographically secure random source.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "common/error.hpp"

namespace ornika {

inline constexpr std::size_t kAPITokenLength = 6;

// Fills the buffer with random bytes, or tells why it could not.
using RandomByteSource = std::function<Result<void>(std::span<std::uint8_t>)>;

// The operating system's cryptographically secure source (through OpenSSL).
[[nodiscard]] Result<void> SecureRandomBytes(std::span<std::uint8_t> buffer);

// Six digits, each uniform over 0-9: bytes of 250 and above are thrown away so that every digit
// stems from an equal share of the byte values. A failing source is a panic.
std::string GenerateAPIToken(const RandomByteSource& source);
// The same from SecureRandomBytes.
std::string GenerateAPIToken();

}  // namespace ornika
