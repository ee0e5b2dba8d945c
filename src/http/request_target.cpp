#include "http/request_target.hpp"

#include <boost/url/parse.hpp>

namespace ornika {
namespace {

// The characters a path segment may hold unescaped, and the slash between segments.
bool IsPlainPathChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos;
}

// A path with nothing to decode and no query is its own path; most requests' targets are.
bool IsPlainPath(std::string_view target) {
  if (target.empty() || target.front() != '/') return false;
  for (const char c : target) {
    if (!IsPlainPathChar(c)) return false;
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
