// Calendar arithmetic for the certificate rule of the admission.
#pragma once

#include <chrono>

namespace ornika {

// `t` plus `months` calendar months in the local time zone: the month number moves, day of month
// and time of day stay, and a day beyond the end of the resulting month carries over into the
// next one (31 January plus three months is 1 May). Fractions of a second are kept.
std::chrono::system_clock::time_point AddCalendarMonths(std::chrono::system_clock::time_point t, int months);

}  // namespace ornika
