/*
 * The zone offset comes straight from tm_gmtoff, which localtime_r fills.
 */
#include "base/local_calendar.hpp"

namespace lumora {

LocalCalendar localCalendar(std::time_t t) {
    LocalCalendar local;
    localtime_r(&t, &local.fields);
    local.utcOffsetSeconds = local.fields.tm_gmtoff;
    return local;
}

} // namespace lumora
