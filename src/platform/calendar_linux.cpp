/*
 * Converts with localtime_r, and gives the UTC fields where that fails.
 */
#include "platform/calendar.hpp"

namespace ornika::platform {

std::tm LocalCalendar(std::time_t t) {
  std::tm fields{};
  if (localtime_r(&t, &fields) == nullptr) return UTCCalendar(t);
  return fields;
}

}  // namespace ornika::platform
