#include "api/token_parse.hpp"

#include <charconv>
#include <limits>
#include <system_error>

namespace ornika {
namespace {

struct ParsedNumber {
  bool negative = false;
  bool outOfRange = false;
  std::int64_t magnitude = 0;  // capped just above the 32-bit range, so it never overflows
};

// An optional sign, then one or more decimal digits, and nothing else.
std::optional<ParsedNumber> ParseSignedDecimal(std::string_view text) {
  constexpr std::int64_t kCap = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 2;
  ParsedNumber number;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    number.negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Unsigned, so that from_chars takes no second sign; a value too large for it is still all digits.
  std::uint64_t magnitude = 0;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, magnitude);
  if (stop != end || ec == std::errc::invalid_argument) return std::nullopt;
  const bool huge = ec == std::errc::result_out_of_range || magnitude >= static_cast<std::uint64_t>(kCap);
  number.magnitude = huge ? kCap : static_cast<std::int64_t>(magnitude);
  const std::int64_t value = number.negative ? -number.magnitude : number.magnitude;
  number.outOfRange =
      value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max();
  return number;
}

}  // namespace

std::int32_t ParseSessionToken(std::string_view text) {
  const auto number = ParseSignedDecimal(text);
  if (!number) return 0;
  if (number->outOfRange) {
    return number->negative ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(number->negative ? -number->magnitude : number->magnitude);
}

std::optional<std::int32_t> ParseLockWaitSeconds(std::string_view text) {
  // Enough digits for any leading zeros a client may write, not enough to overflow.
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::int32_t seconds = 0;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, seconds);
  if (ec != std::errc() || stop != end || text.front() == '-' || seconds > kMaxLockWaitSeconds) return std::nullopt;
  return seconds;
}

std::optional<std::int32_t> ParseQueryInt32(std::string_view text) {
  const auto number = ParseSignedDecimal(text);
  if (!number || number->outOfRange) return std::nullopt;
  return static_cast<std::int32_t>(number->negative ? -number->magnitude : number->magnitude);
}

}  // namespace ornika
