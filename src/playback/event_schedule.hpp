// The event schedule: once a minute, 50 ms after the minute begins on the wall
// clock, it hands every due event setting to its handler. Its sources are read
// afresh at every tick, so a change of the settings, of the enabled flag or of
// the handler takes effect at the next tick. Time comes from the loop's clock,
// so previews and tests run it on virtual time.
//
// Each tick is aimed afresh at the wall clock's next minute, so corrections of
// the clock move the ticks with it, and each minute of the wall clock is checked
// once: a tick that finds minutes it did not check (the process was stopped,
// the machine slept, the clock was put forward) checks each of them, as if its
// tick had come on time; a firing found more than five minutes after its minute
// is handed over as missed rather than to be played, and a setting plays at
// most once per tick. A clock put back by a few minutes is waited for; put back
// further, it was wrong before, and the schedule starts afresh.
#pragma once

#include "base/event_loop.hpp"
#include "playback/schedule_rules.hpp"
#include "service/records.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace lumora::playback {

class EventSchedule {
public:
    static constexpr std::int64_t kMinuteMs = 60'000;
    static constexpr std::int64_t kPastTheMinuteMs = 50;
    // The latest a firing is still played; one found later is missed.
    static constexpr std::int64_t kLateLimitMs = 5 * kMinuteMs;
    // How far back a tick checks minutes it skipped.
    static constexpr std::int64_t kCatchUpMinutes = 24 * 60;

    struct Firing {
        WallTime due;         // its minute's tick time, 50 ms past the minute
        bool missed = false;  // found more than kLateLimitMs after `due`, or outdone by a later firing
    };
    // Called synchronously from the tick, once per firing, in order of minute
    // and, within a minute, of the list.
    using Handler = std::function<void(const service::EventSetting& setting, const Firing& firing)>;
    struct Sources {
        std::function<std::vector<service::EventSetting>()> settings;
        std::function<bool()> enabled;
        std::function<Handler()> handler;
    };

    // Ticks at once (from the loop, not from inside the constructor), then 50 ms
    // past each minute of the wall clock. Destroying it stops the ticks and
    // forgets what it fired; the handler must not destroy it.
    EventSchedule(EventLoop& loop, Sources sources);
    EventSchedule(const EventSchedule&) = delete;
    EventSchedule& operator=(const EventSchedule&) = delete;

    // The settings changed between ticks: a setting that the new settings make
    // due in the minute already checked fires now, and none fires twice.
    void settingsChanged();

private:
    void tick();
    // Hands over what is due with the settings of now: in the minutes not yet
    // checked up to `minute`, or `again` in `minute` itself.
    void check(std::int64_t nowMs, std::int64_t minute, bool again);
    // The minutes this tick checks, oldest first; none when the clock has not
    // yet passed the last one checked.
    std::optional<std::pair<std::int64_t, std::int64_t>> minutesToCheck(std::int64_t minute);

    EventLoop& loop_;
    Sources sources_;
    ScheduleMemory memory_;
    std::optional<std::int64_t> checked_;  // the latest minute checked (or passed while inert), since the epoch
    Timer tick_;
};

} // namespace lumora::playback
