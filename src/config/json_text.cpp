/*
 * Builds JSON text by appending to a string. JSONIndentedObject passes each key and value through
 * JSONQuote, which walks the text by UTF-8 character and sends ASCII to AppendAscii. Bytes that do
 * not decode are replaced instead of reported, so quoting has no error result.
 */
#include "config/json_text.hpp"

#include <array>
#include <cstdint>

#include "common/hex.hpp"
#include "common/utf8.hpp"

namespace ornika {
namespace {

constexpr const char* kIndent = "    ";

void AppendUnicodeEscape(std::string& out, unsigned codePoint) {
  out += "\\u";
  out += LowerHex(static_cast<std::uint8_t>(codePoint >> 8));
  out += LowerHex(static_cast<std::uint8_t>(codePoint));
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
      // The cast keeps bytes from 0x80 up from comparing as negative where char is signed.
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
    const auto character = DecodeUtf8(text, i);
    if (!character) {
      AppendUnicodeEscape(out, 0xFFFD);
      // Skips one byte only, so decoding resumes at the very next byte and a valid character there
      // is kept.
      ++i;
    } else if (character->codePoint == 0x2028 || character->codePoint == 0x2029) {
      // Line and paragraph separators end lines in some JavaScript readers.
      AppendUnicodeEscape(out, character->codePoint);
      i += character->length;
    } else {
      out.append(text.substr(i, character->length));
      i += character->length;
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
    // Counts down to leave out the last comma: with two entries, left becomes 1 after the first
    // (comma) and 0 after the second (none).
    if (--left > 0) out += ',';
    out += '\n';
  }
  out += '}';
  return out;
}

}  // namespace ornika
