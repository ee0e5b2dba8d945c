#include "config/json_text.hpp"

#include <array>
#include <cstdint>

namespace ornika {
namespace {

constexpr const char* kHexDigits = "0123456789abcdef";
constexpr const char* kIndent = "    ";

void AppendUnicodeEscape(std::string& out, unsigned codePoint) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(codePoint >> shift) & 0xF];
}

// The length of the valid UTF-8 sequence at text[i] and its code point, or 0 when the bytes there
// are not valid UTF-8.
std::size_t Utf8Sequence(std::string_view text, std::size_t i, unsigned& codePoint) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  std::size_t len = 0;
  unsigned minimum = 0;
  if ((b0 & 0xE0U) == 0xC0U) {
    len = 2;
    codePoint = b0 & 0x1FU;
    minimum = 0x80;
  } else if ((b0 & 0xF0U) == 0xE0U) {
    len = 3;
    codePoint = b0 & 0x0FU;
    minimum = 0x800;
  } else if ((b0 & 0xF8U) == 0xF0U) {
    len = 4;
    codePoint = b0 & 0x07U;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0U) != 0x80U) return 0;
    codePoint = (codePoint << 6) | (b & 0x3FU);
  }
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return len;
}

void AppendAscii(std::string& out, char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '<':
    case '>':
    case '&':
      AppendUnicodeEscape(out, static_cast<unsigned char>(c));
      return;
    default:
      if (static_cast<unsigned char>(c) < 0x20) {
        AppendUnicodeEscape(out, static_cast<unsigned char>(c));
      } else {
        out += c;
      }
  }
}

}  // namespace

std::string JSONQuote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      AppendAscii(out, text[i]);
      ++i;
      continue;
    }
    unsigned codePoint = 0;
    const std::size_t len = Utf8Sequence(text, i, codePoint);
    if (len == 0) {
      AppendUnicodeEscape(out, 0xFFFD);
      ++i;
    } else if (codePoint == 0x2028 || codePoint == 0x2029) {
      // Line and paragraph separators end lines in some JavaScript readers.
      AppendUnicodeEscape(out, codePoint);
      i += len;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  out += '"';
  return out;
}

std::string JSONIndentedObject(const std::map<std::string, std::string>& entries) {
  if (entries.empty()) return "{}";
  std::string out = "{\n";
  std::size_t left = entries.size();
  for (const auto& [key, value] : entries) {
    out += kIndent;
    out += JSONQuote(key);
    out += ": ";
    out += JSONQuote(value);
    if (--left > 0) out += ',';
    out += '\n';
  }
  out += '}';
  return out;
}

}  // namespace ornika
