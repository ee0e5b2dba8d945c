/*
 * Turns decimal text into 32-bit integers under two policies that share one strict parser. The
 * parser reports malformed text as nullopt and out-of-range values through a flag; the session
 * token reader then falls back to 0 or the nearest limit, while the query reader rejects both.
 */
#include "restapi/token_parse.hpp"

#include <limits>

namespace ornika {
namespace {

struct ParsedNumber {
  bool negative = false;
  bool outOfRange = false;
  std::int64_t magnitude = 0;  // capped just above the 32-bit range, so it never overflows
};

// An optional sign, then one or more decimal digits, and nothing else.
std::optional<ParsedNumber> ParseSignedDecimal(std::string_view text) {
  // Two above the maximum, because -2147483648 is valid and its magnitude is already one above.
  // Capped at 2147483649, a longer number stays out of range with either sign.
  constexpr std::int64_t kCap = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 2;
  ParsedNumber number;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    number.negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return std::nullopt;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    number.magnitude = number.magnitude * 10 + (c - '0');
    if (number.magnitude >= kCap) number.magnitude = kCap;
  }
  const std::int64_t value = number.negative ? -number.magnitude : number.magnitude;
  number.outOfRange =
      value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max();
  return number;
}

}  // namespace

// Malformed text gives 0, the same as the text "0"; "99999999999" gives 2147483647.
std::int32_t ParseSessionToken(std::string_view text) {
  const auto number = ParseSignedDecimal(text);
  if (!number) return 0;
  if (number->outOfRange) {
    return number->negative ? std::numeric_limits<std::int32_t>::min()
                            : std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(number->negative ? -number->magnitude : number->magnitude);
}

std::optional<std::int32_t> ParseQueryInt32(std::string_view text) {
  const auto number = ParseSignedDecimal(text);
  if (!number || number->outOfRange) return std::nullopt;
  return static_cast<std::int32_t>(number->negative ? -number->magnitude : number->magnitude);
}

}  // namespace ornika
