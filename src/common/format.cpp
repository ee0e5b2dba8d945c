/*
 * Turns text and durations into a readable form. QuoteText walks the text one code point at a
 * time, copying printable ones and escaping the rest, and EscapeText is its result without the
 * quotes. FormatDuration picks the unit by size and works on the magnitude, adding the sign at the
 * end.
 */
#include "common/format.hpp"

#include <iterator>

#include "common/utf8.hpp"

namespace ornika {
namespace {

// The code point at text[i] and its length, or -1 and 1 when the bytes there are not UTF-8.
std::pair<long, std::size_t> CodePointAt(std::string_view text, std::size_t i) {
  const auto character = DecodeUtf8(text, i);
  if (!character) return {-1, 1};
  return {static_cast<long>(character->codePoint), character->length};
}

// False for the C0 and C1 controls, DEL, and a few invisible characters such as the soft hyphen
// (0xAD) and the byte order mark (0xFEFF).
bool IsPrintable(long cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp < 0xA0) return false;
  if (cp == 0xAD || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
  return true;
}

}  // namespace

std::string EscapeText(std::string_view text) {
  const std::string quoted = QuoteText(text);
  return quoted.substr(1, quoted.size() - 2);
}

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  auto to = std::back_inserter(out);
  for (std::size_t i = 0; i < text.size();) {
    auto [cp, len] = CodePointAt(text, i);
    if (cp < 0) {
      // Only the one bad byte is escaped, and decoding resumes at the next. Code points from 0x80
      // up are never written with \x, so \x80 to \xff in the output always stand for bytes that
      // are not UTF-8.
      fmt::format_to(to, "\\x{:02x}", static_cast<unsigned char>(text[i]));
    } else if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (IsPrintable(cp)) {
      out.append(text.substr(i, len));
    } else {
      switch (cp) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (cp < 0x80) {
            fmt::format_to(to, "\\x{:02x}", cp);
          } else if (cp < 0x10000) {
            fmt::format_to(to, "\\u{:04x}", cp);
          } else {
            fmt::format_to(to, "\\U{:08x}", cp);
          }
      }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  std::int64_t ns = d.count();
  if (ns == 0) return "0s";
  const bool negative = ns < 0;
  // Adding 1 before negating keeps the smallest 64-bit value from overflowing, as its magnitude
  // does not fit a signed integer.
  std::uint64_t u = negative ? static_cast<std::uint64_t>(-(ns + 1)) + 1 : static_cast<std::uint64_t>(ns);
  std::string out;
  // Fractional digits of `value` divided by 10^precision, without trailing zeros.
  auto withFraction = [](std::uint64_t value, int precision) {
    std::string frac;
    bool printed = false;
    for (int i = 0; i < precision; ++i) {
      const auto digit = value % 10;
      // Digits come lowest first, and zeros are dropped until one is not zero. For 1050 and
      // precision 3, the 0 is dropped, 5 and 0 give "05", and the result is "1.05".
      printed = printed || digit != 0;
      if (printed) frac.insert(frac.begin(), static_cast<char>('0' + digit));
      value /= 10;
    }
    std::string whole = std::to_string(value);
    return printed ? whole + "." + frac : whole;
  };
  if (u < 1'000'000'000ULL) {
    if (u < 1'000ULL) {
      out = std::to_string(u) + "ns";
    } else if (u < 1'000'000ULL) {
      out = withFraction(u, 3) + "\xC2\xB5s";
    } else {
      out = withFraction(u, 6) + "ms";
    }
  } else {
    const std::uint64_t secondsTotal = u / 1'000'000'000ULL;
    const std::uint64_t fracNs = u % 1'000'000'000ULL;
    const std::uint64_t hours = secondsTotal / 3600;
    const std::uint64_t minutes = (secondsTotal / 60) % 60;
    const std::uint64_t seconds = secondsTotal % 60;
    // Seconds and fraction are joined again so that they print as one number: 90.5 s becomes 1
    // minute and 30,500,000,000 ns, hence "1m30.5s".
    std::string secText = withFraction(seconds * 1'000'000'000ULL + fracNs, 9) + "s";
    if (hours > 0) {
      // Once there are hours, the minutes are printed even when zero: 3600 s gives "1h0m0s".
      out = std::to_string(hours) + "h" + std::to_string(minutes) + "m" + secText;
    } else if (minutes > 0) {
      out = std::to_string(minutes) + "m" + secText;
    } else {
      out = secText;
    }
  }
  return negative ? "-" + out : out;
}

}  // namespace ornika
