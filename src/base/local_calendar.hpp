// A moment in the system's time zone: its calendar fields, and how far that
// zone is from UTC at that moment (daylight saving included).
#pragma once

#include <ctime>

namespace lumora {

struct LocalCalendar {
    std::tm fields{};
    long utcOffsetSeconds = 0;  // east of UTC is positive
};

LocalCalendar localCalendar(std::time_t t);

} // namespace lumora
