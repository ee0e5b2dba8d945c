/*
 * Converts between bytes and their text forms, keeping no state between calls. Both decoders look
 * up each character through a helper that answers -1 for one outside its alphabet, and they give
 * up on the whole text at the first such character, so a caller never gets a partly decoded
 * result. Empty text decodes to an empty vector, which differs from the refusal.
 */
#include "codec.hpp"

#include <array>
#include <cstdint>

namespace ornika::sim {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string EncodeHex(const unsigned char* data, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0x0F];
  }
  return text;
}

std::optional<ByteVector> DecodeHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  ByteVector bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The first digit is the high half: "7f" gives 7 * 16 + 15 = 127.
    bytes.push_back(static_cast<unsigned char>(high * 16 + low));
  }
  return bytes;
}

std::optional<ByteVector> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  ByteVector bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::size_t padding = 0;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        ++padding;
        // A padding character still shifts in six zero bits, so that the real bytes stay at the
        // top of the 24-bit group.
        group <<= 6;
        continue;
      }
      const int value = Base64Value(c);
      if (value < 0 || padding > 0) return std::nullopt;  // padding only at the very end
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    const std::array<unsigned char, 3> three = {static_cast<unsigned char>(group >> 16),
                                                static_cast<unsigned char>(group >> 8),
                                                static_cast<unsigned char>(group)};
    // Each '=' drops one byte from the end: "TQ==" has the values 19 and 16, the group becomes
    // 0x4D0000, and with padding 2 only 0x4D is kept.
    bytes.insert(bytes.end(), three.begin(), three.begin() + static_cast<std::ptrdiff_t>(3 - padding));
  }
  return bytes;
}

}  // namespace ornika::sim
