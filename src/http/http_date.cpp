#include "http/http_date.hpp"

#include <ctime>

#include "platform/calendar.hpp"

namespace ornika {

// Formatted once a second per thread: every answer asks for it.
const std::string& HTTPDate() {
  thread_local std::time_t formatted = 0;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != formatted) {
    const std::tm utc = platform::UTCCalendar(now);
    char buffer[64];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    text.assign(buffer, n);
    formatted = now;
  }
  return text;
}

}  // namespace ornika
