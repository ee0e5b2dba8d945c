/*
 * Formats the current UTC time as an HTTP date; time zero would give "Thu, 01 Jan 1970 00:00:00
 * GMT".
 */
#include "restapi/http_date.hpp"

#include <ctime>

namespace ornika {

std::string HTTPDate() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return std::string(text, n);
}

}  // namespace ornika
