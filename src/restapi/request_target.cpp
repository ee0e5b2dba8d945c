/*
 * Fills in a request's target, decoded path and still-encoded query, or returns false when the
 * target does not parse.
 */
#include "restapi/request_target.hpp"

#include <boost/url/parse.hpp>

namespace ornika {

bool SetRequestTarget(Request& r, std::string_view target) {
  r.target = std::string(target);
  r.rawQuery.clear();
  if (target == "*") {
    r.path = "*";
    return true;
  }
  if (target.empty()) return false;
  const auto url =
      target.front() == '/' ? boost::urls::parse_origin_form(target) : boost::urls::parse_absolute_uri(target);
  if (!url) return false;
  r.path = url->path();
  // An absolute URI may stop after its host; it then means the root path.
  if (r.path.empty()) r.path = "/";
  if (url->has_query()) r.rawQuery = std::string(url->encoded_query());
  return true;
}

}  // namespace ornika
