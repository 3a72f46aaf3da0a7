// The rules by which the event schedule decides, at one minute's tick, whether
// an event setting fires: reading times of day and ISO 8601 date-times, the
// validity of a setting, the end of its day, and the memory of past firings
// that keeps it from firing twice in a minute or more often than its period.
#pragma once

#include "base/clock.hpp"
#include "service/records.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace lumora::playback {

// An ISO 8601 date-time: with an offset or Z at that instant, without one in
// local time, a date alone at 00:00 UTC. Nothing for any other text.
std::optional<WallTime> parseDateTime(std::string_view text);

// A time of day as HH:MM: the first five characters when the text begins like
// 10:30, else the local hour and minute of a date-time, else the five
// characters after the first "T", else the first five characters.
std::string normalizeTime(std::string_view text);

// Whether a normalised time has the form HH:MM; any other form never fires.
bool isTimeOfDay(std::string_view time);

// What one tick evaluates, read once from the clock.
struct TickContext {
    WallTime now;
    std::int64_t nowMs = 0;   // since the epoch
    std::string currentTime;  // local HH:MM
    int currentDay = 0;       // local weekday, 0 = Sunday
    std::string todayStr;     // local YYYY-MM-DD

    static TickContext at(WallTime now);
};

// Kept for the schedule's life and never stored.
struct ScheduleMemory {
    static constexpr std::size_t kFiredKeysLimit = 500;

    std::unordered_map<std::string, std::int64_t> lastFiredAt;  // setting id -> nowMs of its last firing
    std::unordered_set<std::string> firedKeys;                  // setting, date and minute of each firing
};

bool hasWindow(const service::EventSetting& setting);
// Weekday and validity dates.
bool isSettingValid(const service::EventSetting& setting, const TickContext& ctx);
// Past the end of its window, or past its exact minute when it does not repeat.
bool isSettingOver(const service::EventSetting& setting, const TickContext& ctx);
// Whether it is due at this tick; notes a firing without repeat period in
// memory.firedKeys and forgets memory.lastFiredAt where the rules say so. The
// caller records lastFiredAt when it fires.
bool shouldFire(const service::EventSetting& setting, const TickContext& ctx, ScheduleMemory& memory);

} // namespace lumora::playback
