// Bytes as lower-case hexadecimal text, two digits per byte: serial numbers, escapes and the bytes
// named in error texts.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ornika {

// "0a1bff" for the bytes 0x0a 0x1b 0xff; empty for no bytes.
[[nodiscard]] std::string LowerHex(std::span<const std::uint8_t> bytes);

// The two digits of one byte ("0a").
[[nodiscard]] std::string LowerHex(std::uint8_t byte);

}  // namespace ornika
