// The event schedule: once a minute, 50 ms after the minute begins on the wall
// clock, it hands every due event setting to its handler. Its sources are read
// afresh at every tick, so a change of the settings, of the enabled flag or of
// the handler takes effect at the next tick. Time comes from the loop's clock,
// so previews and tests run it on virtual time.
#pragma once

#include "base/event_loop.hpp"
#include "playback/schedule_rules.hpp"
#include "service/records.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace lumora::playback {

class EventSchedule {
public:
    static constexpr std::int64_t kTickMs = 60'000;
    static constexpr std::int64_t kPastTheMinuteMs = 50;

    // Called synchronously from the tick, once per firing setting, in list order.
    using Handler = std::function<void(const service::EventSetting& setting)>;
    struct Sources {
        std::function<std::vector<service::EventSetting>()> settings;
        std::function<bool()> enabled;
        std::function<Handler()> handler;
    };

    // Ticks at once (from the loop, not from inside the constructor), then 50 ms
    // past the next minute, then every minute. Destroying it stops the ticks and
    // forgets what it fired; the handler must not destroy it.
    EventSchedule(EventLoop& loop, Sources sources);
    EventSchedule(const EventSchedule&) = delete;
    EventSchedule& operator=(const EventSchedule&) = delete;

private:
    void tick();

    EventLoop& loop_;
    Sources sources_;
    ScheduleMemory memory_;
    Timer firstTick_;
    Timer alignTick_;
    Timer minuteTick_;
};

} // namespace lumora::playback
