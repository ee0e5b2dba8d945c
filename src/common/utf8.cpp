/*
 * Decodes one UTF-8 sequence: the lead byte sets the length, each continuation byte adds six bits,
 * and the finished value is checked for range.
 */
#include "common/utf8.hpp"

namespace ornika {

std::optional<Utf8Character> DecodeUtf8(std::string_view text, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) return Utf8Character{b0, 1};
  std::size_t length = 0;
  char32_t codePoint = 0;
  char32_t minimum = 0;  // the least code point that needs this many bytes
  if ((b0 & 0xE0U) == 0xC0U) {
    length = 2;
    codePoint = b0 & 0x1FU;
    minimum = 0x80;
  } else if ((b0 & 0xF0U) == 0xE0U) {
    length = 3;
    codePoint = b0 & 0x0FU;
    minimum = 0x800;
  } else if ((b0 & 0xF8U) == 0xF0U) {
    length = 4;
    codePoint = b0 & 0x07U;
    minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (length > text.size() - i) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0U) != 0x80U) return std::nullopt;
    // The bytes E2 82 AC give 0x2, then 0x82, then 0x20AC.
    codePoint = (codePoint << 6) | (b & 0x3FU);
  }
  // The minimum catches overlong forms: C0 80 decodes to 0, which is below 0x80, and is refused.
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return std::nullopt;
  return Utf8Character{codePoint, length};
}

}  // namespace ornika
