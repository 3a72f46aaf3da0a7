// Windows' C library has no tm_gmtoff: the offset is the local fields read
// back as if they were UTC, less the moment itself.
#include "base/local_calendar.hpp"

namespace lumora {

LocalCalendar localCalendar(std::time_t t) {
    LocalCalendar local;
    localtime_s(&local.fields, &t);
    std::tm asUtc = local.fields;
    local.utcOffsetSeconds = static_cast<long>(_mkgmtime(&asUtc) - t);
    return local;
}

} // namespace lumora
