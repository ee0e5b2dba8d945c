// Formatting of log messages with the placeholders the service's messages use:
//   %s a text, an error's text or a duration's short form; %d a whole number in decimal;
//   %q a text in double quotes with backslash escapes; %v a value's default text;
//   %p an address in hexadecimal with 0x; %% a percent sign.
// Values are converted to `FormatArg` by type, so a message keeps the exact text it is given.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/error.hpp"

namespace ornika {

struct FormatArg {
  enum class Kind { Text, Signed, Unsigned, Float, Bool, Pointer, Duration };
  Kind kind = Kind::Text;
  std::string text;                 // Text (also an error's text)
  std::int64_t signedValue = 0;     // Signed, Duration (nanoseconds)
  std::uint64_t unsignedValue = 0;  // Unsigned, Pointer
  double floatValue = 0;
  bool boolValue = false;
};

inline FormatArg TextArg(std::string text) {
  FormatArg a;
  a.text = std::move(text);
  return a;
}
inline FormatArg ToFormatArg(std::string_view v) { return TextArg(std::string(v)); }
inline FormatArg ToFormatArg(const std::string& v) { return TextArg(v); }
inline FormatArg ToFormatArg(const char* v) { return TextArg(v ? v : ""); }
inline FormatArg ToFormatArg(bool v) {
  FormatArg a;
  a.kind = FormatArg::Kind::Bool;
  a.boolValue = v;
  return a;
}
inline FormatArg ToFormatArg(const Error& e) { return TextArg(e ? e->Error() : "<nil>"); }
template <class T>
requires std::derived_from<T, ErrorValue> FormatArg ToFormatArg(const std::shared_ptr<const T>& e) {
  return TextArg(e ? e->Error() : "<nil>");
}
template <std::signed_integral T>
FormatArg ToFormatArg(T v) {
  FormatArg a;
  a.kind = FormatArg::Kind::Signed;
  a.signedValue = v;
  return a;
}
template <std::unsigned_integral T>
requires(!std::same_as<T, bool>) FormatArg ToFormatArg(T v) {
  FormatArg a;
  a.kind = FormatArg::Kind::Unsigned;
  a.unsignedValue = v;
  return a;
}
template <std::floating_point T>
FormatArg ToFormatArg(T v) {
  FormatArg a;
  a.kind = FormatArg::Kind::Float;
  a.floatValue = static_cast<double>(v);
  return a;
}
template <class Rep, class Period>
FormatArg ToFormatArg(std::chrono::duration<Rep, Period> d) {
  FormatArg a;
  a.kind = FormatArg::Kind::Duration;
  a.signedValue = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return a;
}
template <class T>
requires(!std::same_as<std::remove_cv_t<T>, char>) FormatArg ToFormatArg(T* p) {
  FormatArg a;
  a.kind = FormatArg::Kind::Pointer;
  a.unsignedValue = reinterpret_cast<std::uintptr_t>(
      p);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast): an address is printed, not used
  return a;
}

// The format text with its placeholders replaced by the values, in order.
std::string FormatMessage(std::string_view format, std::span<const FormatArg> args);

template <class... A>
std::string Sprintf(std::string_view format, const A&... values) {
  const FormatArg args[] = {ToFormatArg(values)..., FormatArg{}};
  return FormatMessage(format, std::span<const FormatArg>(args, sizeof...(A)));
}

// The values' texts joined; a blank stands between two neighbours only when neither is a text.
std::string ConcatValues(std::span<const FormatArg> args);

template <class... A>
std::string Sprint(const A&... values) {
  const FormatArg args[] = {ToFormatArg(values)..., FormatArg{}};
  return ConcatValues(std::span<const FormatArg>(args, sizeof...(A)));
}

// A text in double quotes with backslash escapes for quotes, backslashes and characters that
// are not printable (as %q prints it).
std::string QuoteText(std::string_view text);

// A duration in its short form: "30s", "375ms", "1m30s", "1.5s", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace ornika
