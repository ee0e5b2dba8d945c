// Reading UTF-8 one character at a time, as the quoting of client text, the configuration file's
// JSON and the check of request bodies need it. Only well-formed sequences count: no overlong
// forms, no surrogates (U+D800 to U+DFFF), nothing above U+10FFFF, no sequence cut short.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace ornika {

struct Utf8Character {
  char32_t codePoint;
  std::size_t length;  // 1 to 4 bytes
};

// The character whose sequence starts at text[i] (i < text.size()), or nullopt when the bytes there
// are not well-formed UTF-8.
[[nodiscard]] std::optional<Utf8Character> DecodeUtf8(std::string_view text, std::size_t i);

}  // namespace ornika
