// The event schedule's timer and tick; see the header.
#include "playback/event_schedule.hpp"

#include <algorithm>
#include <chrono>

namespace lumora::playback {

namespace {

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

WallTime wallAt(std::int64_t ms) { return WallTime(std::chrono::milliseconds(ms)); }

} // namespace

EventSchedule::EventSchedule(EventLoop& loop, Sources sources) : loop_(loop), sources_(std::move(sources)) {
    tick_ = loop_.after(0, [this] { tick(); });
}

std::optional<std::pair<std::int64_t, std::int64_t>> EventSchedule::minutesToCheck(std::int64_t minute) {
    if (checked_ && minute > *checked_) {
        const std::int64_t from = std::max(*checked_ + 1, minute - kCatchUpMinutes + 1);
        checked_ = minute;
        return std::pair(from, minute);
    }
    if (checked_ && (*checked_ - minute) * kMinuteMs <= kLateLimitMs) return std::nullopt;  // checked already
    // The first tick, or a clock put back further than a firing may be late:
    // the clock was wrong before, so what was fired by it is forgotten.
    if (checked_) memory_ = {};
    checked_ = minute;
    return std::pair(minute, minute);
}

void EventSchedule::tick() {
    const std::int64_t nowMs = epochMs(loop_.clock().wallNow());
    const std::int64_t minute = floorDiv(nowMs, kMinuteMs);
    // Aimed at the wall clock as it reads now. A tick that comes early, because
    // the clock was put back meanwhile, finds its minute checked and aims again.
    const std::int64_t next = (floorDiv(nowMs - kPastTheMinuteMs, kMinuteMs) + 1) * kMinuteMs + kPastTheMinuteMs;
    tick_ = loop_.after(next - nowMs, [this] { tick(); });
    check(nowMs, minute, /*again=*/false);
}

// The minute has had its tick, with the settings as they were then: it is
// checked again with the new ones, so that a setting due in it still fires. What
// fired in it already does not fire twice: the memory of firings says so.
void EventSchedule::settingsChanged() {
    const std::int64_t nowMs = epochMs(loop_.clock().wallNow());
    const std::int64_t minute = floorDiv(nowMs, kMinuteMs);
    if (checked_ == minute) check(nowMs, minute, /*again=*/true);
}

void EventSchedule::check(std::int64_t nowMs, std::int64_t minute, bool again) {
    const bool enabled = sources_.enabled && sources_.enabled();
    const std::vector<service::EventSetting> settings =
        enabled && sources_.settings ? sources_.settings() : std::vector<service::EventSetting>{};
    if (settings.empty()) {
        checked_ = minute;  // minutes that pass while the schedule is inert are never checked
        return;
    }
    const auto minutes = again ? std::optional(std::pair(minute, minute)) : minutesToCheck(minute);
    if (!minutes) return;

    struct Due {
        std::size_t setting;  // index into `settings`
        std::int64_t atMs;
        bool missed;
    };
    std::vector<Due> due;
    for (std::int64_t m = minutes->first; m <= minutes->second; ++m) {
        // Each minute is judged at its own tick time, however late the tick
        // came, so that periods count whole minutes.
        const TickContext ctx = TickContext::at(wallAt(m * kMinuteMs + kPastTheMinuteMs));
        for (std::size_t i = 0; i < settings.size(); ++i) {
            const service::EventSetting& setting = settings[i];
            if (!isSettingValid(setting, ctx) || isSettingOver(setting, ctx) || !shouldFire(setting, ctx, memory_))
                continue;
            memory_.lastFiredAt[setting.id] = ctx.nowMs;
            due.push_back({i, ctx.nowMs, nowMs - ctx.nowMs > kLateLimitMs});
        }
        if (memory_.firedKeys.size() > ScheduleMemory::kFiredKeysLimit) memory_.firedKeys.clear();
    }
    // Firings of one setting that a tick finds together play once, for the latest of them.
    std::vector<bool> plays(settings.size(), false);
    for (auto d = due.rbegin(); d != due.rend(); ++d) {
        if (d->missed) continue;
        if (plays[d->setting]) d->missed = true;
        plays[d->setting] = true;
    }

    const Handler handler = sources_.handler ? sources_.handler() : Handler{};
    if (!handler) return;
    for (const Due& d : due) handler(settings[d.setting], Firing{wallAt(d.atMs), d.missed});
}

} // namespace lumora::playback
