// Hexadecimal and base64 text as the simulator's files use them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ornika::sim {

using ByteVector = std::vector<unsigned char>;

// Lower-case hexadecimal, two digits per byte.
std::string EncodeHex(const unsigned char* data, std::size_t length);

// Even-length hexadecimal in either letter case; nothing for any other text.
std::optional<ByteVector> DecodeHex(std::string_view text);

// Standard base64 alphabet with '=' padding to a multiple of four characters; nothing for any
// other text.
std::optional<ByteVector> DecodeBase64(std::string_view text);

}  // namespace ornika::sim
