#include "common/format.hpp"

#include <array>
#include <charconv>
#include <cstdio>

#include "common/utf8.hpp"

namespace ornika {
namespace {

std::string Decimal(const FormatArg& a) {
  switch (a.kind) {
    case FormatArg::Kind::Signed:
    case FormatArg::Kind::Duration:
      return std::to_string(a.signedValue);
    case FormatArg::Kind::Unsigned:
    case FormatArg::Kind::Pointer:
      return std::to_string(a.unsignedValue);
    case FormatArg::Kind::Bool:
      return a.boolValue ? "1" : "0";
    case FormatArg::Kind::Float:
      return std::to_string(static_cast<long long>(a.floatValue));
    case FormatArg::Kind::Text:
      return a.text;
  }
  return {};
}

std::string FloatText(double v) {
  std::array<char, 64> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  if (ec != std::errc{}) return "NaN";
  return std::string(buf.data(), end);
}

std::string HexAddress(std::uint64_t v) {
  std::array<char, 32> buf{};
  std::snprintf(buf.data(), buf.size(), "0x%llx", static_cast<unsigned long long>(v));
  return buf.data();
}

// The default text of a value (%v, %s).
std::string DefaultText(const FormatArg& a) {
  switch (a.kind) {
    case FormatArg::Kind::Text:
      return a.text;
    case FormatArg::Kind::Signed:
      return std::to_string(a.signedValue);
    case FormatArg::Kind::Unsigned:
      return std::to_string(a.unsignedValue);
    case FormatArg::Kind::Float:
      return FloatText(a.floatValue);
    case FormatArg::Kind::Bool:
      return a.boolValue ? "true" : "false";
    case FormatArg::Kind::Pointer:
      return HexAddress(a.unsignedValue);
    case FormatArg::Kind::Duration:
      return FormatDuration(std::chrono::nanoseconds(a.signedValue));
  }
  return {};
}

std::string Render(char verb, const FormatArg& a) {
  switch (verb) {
    case 'd':
      return Decimal(a);
    case 'q':
      return QuoteText(DefaultText(a));
    case 'p':
      return HexAddress(a.kind == FormatArg::Kind::Pointer ? a.unsignedValue : 0);
    case 's':
    case 'v':
      return DefaultText(a);
    default:
      return std::string("%!") + verb + "(" + DefaultText(a) + ")";
  }
}

// The code point at text[i] and its length, or -1 and 1 when the bytes there are not UTF-8.
std::pair<long, std::size_t> CodePointAt(std::string_view text, std::size_t i) {
  const auto character = DecodeUtf8(text, i);
  if (!character) return {-1, 1};
  return {static_cast<long>(character->codePoint), character->length};
}

bool IsPrintable(long cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp < 0xA0) return false;
  if (cp == 0xAD || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
  return true;
}

}  // namespace

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  std::array<char, 32> buf{};
  for (std::size_t i = 0; i < text.size();) {
    auto [cp, len] = CodePointAt(text, i);
    if (cp < 0) {
      std::snprintf(buf.data(), buf.size(), "\\x%02x", static_cast<unsigned char>(text[i]));
      out += buf.data();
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
            std::snprintf(buf.data(), buf.size(), "\\x%02lx", cp);
          } else if (cp < 0x10000) {
            std::snprintf(buf.data(), buf.size(), "\\u%04lx", cp);
          } else {
            std::snprintf(buf.data(), buf.size(), "\\U%08lx", cp);
          }
          out += buf.data();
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
  std::uint64_t u = negative ? static_cast<std::uint64_t>(-(ns + 1)) + 1 : static_cast<std::uint64_t>(ns);
  std::string out;
  // Fractional digits of `value` divided by 10^precision, without trailing zeros.
  auto withFraction = [](std::uint64_t value, int precision) {
    std::string frac;
    bool printed = false;
    for (int i = 0; i < precision; ++i) {
      const auto digit = value % 10;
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
    std::string secText = withFraction(seconds * 1'000'000'000ULL + fracNs, 9) + "s";
    if (hours > 0) {
      out = std::to_string(hours) + "h" + std::to_string(minutes) + "m" + secText;
    } else if (minutes > 0) {
      out = std::to_string(minutes) + "m" + secText;
    } else {
      out = secText;
    }
  }
  return negative ? "-" + out : out;
}

std::string FormatMessage(std::string_view format, std::span<const FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    const char verb = format[++i];
    if (verb == '%') {
      out += '%';
    } else if (next < args.size()) {
      out += Render(verb, args[next++]);
    } else {
      out += std::string("%!") + verb + "(MISSING)";
    }
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += DefaultText(args[k]);
    }
    out += ")";
  }
  return out;
}

std::string ConcatValues(std::span<const FormatArg> args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0 && args[i - 1].kind != FormatArg::Kind::Text && args[i].kind != FormatArg::Kind::Text) {
      out += ' ';
    }
    out += DefaultText(args[i]);
  }
  return out;
}

}  // namespace ornika
