// The service's own text forms, as {fmt} formatters for its messages:
//   fmt::format("{}", Quoted(text))     a client's text in double quotes with backslash escapes;
//   fmt::format("{}", ShortDuration(d)) a duration in its short form ("30s", "375ms", "1m30s");
//   fmt::format("{}", err)              an error's text; "{:q}" quotes it.
// Addresses print through fmt::ptr ("0x7ffd...").
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace ornika {

// A text in double quotes with backslash escapes for quotes, backslashes, bytes that are not
// UTF-8 and characters that are not printable, so that a client's text cannot forge a log line.
std::string QuoteText(std::string_view text);

// The text as QuoteText escapes it, without the surrounding quotes: a client's text inside a log
// line that does not quote it.
std::string EscapeText(std::string_view text);

// A duration in its short form: "30s", "375ms", "1m30s", "1.5s", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

// A text to be printed quoted (QuoteText). It refers to the text, so it lives no longer than the
// message it is formatted into.
struct Quoted {
  std::string_view text;
  explicit Quoted(std::string_view t) : text(t) {}
};

// A duration to be printed in its short form (FormatDuration).
struct ShortDuration {
  std::chrono::nanoseconds value;
  template <class Rep, class Period>
  explicit ShortDuration(std::chrono::duration<Rep, Period> d)
      : value(std::chrono::duration_cast<std::chrono::nanoseconds>(d)) {}
};

}  // namespace ornika

template <>
struct fmt::formatter<ornika::Quoted> : fmt::formatter<std::string_view> {
  auto format(const ornika::Quoted& q, fmt::format_context& ctx) const -> decltype(ctx.out()) {
    return fmt::formatter<std::string_view>::format(ornika::QuoteText(q.text), ctx);
  }
};

template <>
struct fmt::formatter<ornika::ShortDuration> : fmt::formatter<std::string_view> {
  auto format(const ornika::ShortDuration& d, fmt::format_context& ctx) const -> decltype(ctx.out()) {
    return fmt::formatter<std::string_view>::format(ornika::FormatDuration(d.value), ctx);
  }
};

// "{}" prints the error's text, "{:q}" the text quoted.
template <>
struct fmt::formatter<ornika::Error> {
  bool quoted = false;

  constexpr auto parse(fmt::format_parse_context& ctx) -> decltype(ctx.begin()) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == 'q') {
      quoted = true;
      ++it;
    }
    if (it != ctx.end() && *it != '}') throw fmt::format_error("an error is printed with {} or {:q}");
    return it;
  }

  auto format(const ornika::Error& err, fmt::format_context& ctx) const -> decltype(ctx.out()) {
    const std::string text = err.Text();
    return fmt::format_to(ctx.out(), "{}", quoted ? ornika::QuoteText(text) : text);
  }
};
