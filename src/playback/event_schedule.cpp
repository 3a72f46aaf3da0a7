// The event schedule's timers and tick; see the header.
#include "playback/event_schedule.hpp"

namespace lumora::playback {

EventSchedule::EventSchedule(EventLoop& loop, Sources sources) : loop_(loop), sources_(std::move(sources)) {
    firstTick_ = loop_.after(0, [this] { tick(); });
    const LocalTime now = loop_.clock().localNow();
    const std::int64_t toNextMinute = (60 - now.second) * 1000 - now.millisecond + kPastTheMinuteMs;
    alignTick_ = loop_.after(toNextMinute, [this] {
        tick();
        minuteTick_ = loop_.every(kTickMs, [this] { tick(); });
    });
}

void EventSchedule::tick() {
    if (!sources_.enabled || !sources_.enabled()) return;
    const std::vector<service::EventSetting> settings =
        sources_.settings ? sources_.settings() : std::vector<service::EventSetting>{};
    if (settings.empty()) return;
    const Handler handler = sources_.handler ? sources_.handler() : Handler{};

    const TickContext ctx = TickContext::at(loop_.clock().wallNow());
    for (const auto& setting : settings) {
        if (!isSettingValid(setting, ctx) || isSettingOver(setting, ctx) || !shouldFire(setting, ctx, memory_))
            continue;
        memory_.lastFiredAt[setting.id] = ctx.nowMs;
        if (handler) handler(setting);
    }
    if (memory_.firedKeys.size() > ScheduleMemory::kFiredKeysLimit) memory_.firedKeys.clear();
}

} // namespace lumora::playback
