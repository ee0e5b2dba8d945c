#include "http/request_target.hpp"

#include <array>
#include <boost/url/parse.hpp>
#include <cstddef>
#include <string_view>

namespace ornika {
namespace {

// The characters a path segment may hold unescaped, and the slash between segments, as a table:
// every request's target is checked a character at a time.
constexpr std::array<bool, 256> kPlainPathChars = [] {
  std::array<bool, 256> plain{};
  for (int c = 'a'; c <= 'z'; ++c) plain[static_cast<std::size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) plain[static_cast<std::size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) plain[static_cast<std::size_t>(c)] = true;
  for (const char c : std::string_view("-._~!$&'()*+,;=:@/")) plain[static_cast<unsigned char>(c)] = true;
  return plain;
}();

// A path with nothing to decode and no query is its own path; most requests' targets are.
bool IsPlainPath(std::string_view target) {
  if (target.empty() || target.front() != '/') return false;
  for (const char c : target) {
    if (!kPlainPathChars[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

}  // namespace

bool SetRequestTarget(Request& r, std::string_view target) {
  r.target = std::string(target);
  r.rawQuery.clear();
  if (IsPlainPath(target)) {
    r.path = r.target;
    return true;
  }
  if (target == "*") {
    r.path = "*";
    return true;
  }
  if (target.empty()) return false;
  const auto url =
      target.front() == '/' ? boost::urls::parse_origin_form(target) : boost::urls::parse_absolute_uri(target);
  if (!url) return false;
  r.path = url->path();
  if (r.path.empty()) r.path = "/";
  if (url->has_query()) r.rawQuery = std::string(url->encoded_query());
  return true;
}

}  // namespace ornika
