// Finds the "data" member of a request body without converting anything else. The body is checked
// against the JSON grammar (RFC 8259) throughout, but the values of other members are only
// skipped: a number is not converted (1e999 is as good as 1), a string's escapes are checked for
// their form but not decoded (a lone surrogate escape is allowed), and containers are only
// counted. Nesting is bounded (kMaxBodyNesting); a deeper body is refused like a malformed one.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ornika {

// Containers nested deeper than this make a body invalid.
inline constexpr int kMaxBodyNesting = 64;

// What a body holds for its top-level member whose key, unescaped, is "data" in any letter case:
// the raw JSON text of that member's string value (quotes and escapes as sent), or nullopt when
// the member is absent or null (null leaves an earlier member as it was; the last one counts).
struct DataMember {
  std::optional<std::string_view> rawString;
};

// The body's data member, or the reason why the body is refused: a syntax error (reported in
// preference to anything else), too deep a nesting, a body that is neither an object nor null,
// or a data member that is neither a string nor null. The reason quotes no client bytes unescaped.
[[nodiscard]] std::expected<DataMember, std::string> ScanDataMember(std::string_view body);

}  // namespace ornika
