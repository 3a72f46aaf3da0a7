/*
 * Converts wall times to epoch milliseconds and to local calendar fields. It also reads the real
 * steady and system clocks for RealClock.
 */
#include "base/clock.hpp"

#include "base/local_calendar.hpp"

namespace lumora {

std::int64_t epochMs(WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

LocalTime toLocalTime(WallTime t) {
    using namespace std::chrono;
    const auto sinceEpoch = t.time_since_epoch();
    auto secs = duration_cast<seconds>(sinceEpoch);
    auto ms = duration_cast<milliseconds>(sinceEpoch - secs).count();
    // For example, -1500 ms truncates to -1 s and -500 ms. Borrowing a second gives -2 s and 500
    // ms, so the calendar shows the earlier second.
    if (ms < 0) {  // before 1970: keep the millisecond part positive
        ms += 1000;
        secs -= seconds(1);
    }
    const std::time_t tt = static_cast<std::time_t>(secs.count());
    const std::tm tm = localCalendar(tt).fields;
    // std::tm counts years from 1900 and months from 0, which is why the offsets are added.
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec,         static_cast<int>(ms), tm.tm_wday};
}

std::int64_t RealClock::monotonicMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

WallTime RealClock::wallNow() const { return std::chrono::system_clock::now(); }

} // namespace lumora
