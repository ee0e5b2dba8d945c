// The numbers clients put into request paths and queries. Both parsers agree with a plain
// reading of "optional sign, then decimal digits" over arbitrary precision: a query number is that
// value when it fits 32 bits and refused otherwise; a session token is that value, the nearest
// bound beyond the range, and 0 for any other text. A query value percent-encoded into a query
// string comes back unchanged, whatever bytes it holds.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "api/token_parse.hpp"
#include "http/http_types.hpp"
#include "support/fuzz_check.hpp"

namespace {

struct Reading {
  bool isNumber = false;
  bool negative = false;
  bool beyond32Bits = false;
  std::int64_t value = 0;
};

Reading Read(std::string_view text) {
  Reading r;
  std::size_t i = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    r.negative = text[0] == '-';
    i = 1;
  }
  std::string_view digits = text.substr(i);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return r;
  r.isNumber = true;
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.size() > 10) {
    r.beyond32Bits = true;
    return r;
  }
  std::int64_t magnitude = 0;
  for (const char c : digits) magnitude = magnitude * 10 + (c - '0');
  r.value = r.negative ? -magnitude : magnitude;
  r.beyond32Bits =
      r.value < std::numeric_limits<std::int32_t>::min() || r.value > std::numeric_limits<std::int32_t>::max();
  return r;
}

std::string PercentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Reading reading = Read(text);

  const auto query = ornika::ParseQueryInt32(text);
  if (!reading.isNumber || reading.beyond32Bits) {
    FUZZ_CHECK(!query, "a query number that is not a 32-bit number was accepted");
  } else {
    FUZZ_CHECK(query && *query == reading.value, "a query number was read wrongly");
  }

  const std::int32_t token = ornika::ParseSessionToken(text);
  std::int64_t expectedToken = 0;
  if (reading.isNumber && reading.beyond32Bits) {
    expectedToken =
        reading.negative ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
  } else if (reading.isNumber) {
    expectedToken = reading.value;
  }
  FUZZ_CHECK(token == expectedToken, "a session token was read wrongly");

  ornika::Request r;
  r.rawQuery = "numblocks=1&offset=" + PercentEncoded(text) + "&offset=2";
  const auto value = r.QueryValue("offset");
  FUZZ_CHECK(value && *value == text, "a percent-encoded query value did not come back unchanged");
  FUZZ_CHECK(r.QueryValue("numblocks") == std::optional<std::string>("1"), "another parameter was disturbed");
  // The raw fuzz text as a whole query must never break the reader.
  r.rawQuery = std::string(text);
  (void)r.QueryValue("offset");
  (void)r.QueryValue("numblocks");
  return 0;
}
