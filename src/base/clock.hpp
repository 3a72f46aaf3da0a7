// Time sources for the logic thread: a monotonic count for timers and the wall
// clock for schedules. Logic code only reads time through a Clock so that tests
// and previews can run on virtual time.
#pragma once

#include <chrono>
#include <cstdint>

namespace lumora {

using WallTime = std::chrono::system_clock::time_point;

// Calendar time in the program's time zone (TZ honoured).
struct LocalTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int weekday = 4;  // 0 = Sunday .. 6 = Saturday
};

LocalTime toLocalTime(WallTime t);
// Milliseconds since the epoch, as schedules, firings and sync stamps count them.
std::int64_t epochMs(WallTime t);

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t monotonicMs() const = 0;
    virtual WallTime wallNow() const = 0;
    LocalTime localNow() const { return toLocalTime(wallNow()); }
};

class RealClock final : public Clock {
public:
    std::int64_t monotonicMs() const override;
    WallTime wallNow() const override;
};

// Starts at monotonic 0 and the given wall time; only moves when told to.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(WallTime wallStart = WallTime{}) : wallStart_(wallStart) {}
    std::int64_t monotonicMs() const override { return nowMs_; }
    WallTime wallNow() const override { return wallStart_ + std::chrono::milliseconds(nowMs_); }
    void setMs(std::int64_t ms) { nowMs_ = ms; }
    // The wall clock jumps (a time-sync correction); monotonic time does not.
    void stepWall(std::chrono::milliseconds step) { wallStart_ += step; }

private:
    WallTime wallStart_;
    std::int64_t nowMs_ = 0;
};

} // namespace lumora
