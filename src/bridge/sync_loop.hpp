// Keeps a playing engine in step with the service: an attempt every interval,
// and after one that could not reach the service, attempts again after 30 s,
// 60 s, 120 s ... at most 15 minutes (and never later than the interval) until
// one reaches it. Lives on the logic loop; its timer and its attempt under way
// end with it, so nothing ticks once the engine it serves is gone.
#pragma once

#include "base/event_loop.hpp"
#include "base/task.hpp"

#include <cstdint>
#include <functional>

namespace lumora::bridge {

class SyncLoop {
public:
    enum class Reach { Reached, Unreachable };
    using Attempt = std::function<Task<Reach>()>;

    static constexpr std::int64_t kDefaultIntervalMs = 900'000;
    static constexpr std::int64_t kFirstRetryMs = 30'000;
    static constexpr std::int64_t kLongestRetryMs = 900'000;

    // The first attempt comes one interval from now.
    SyncLoop(EventLoop& loop, std::int64_t intervalMs, Attempt attempt);
    SyncLoop(const SyncLoop&) = delete;
    SyncLoop& operator=(const SyncLoop&) = delete;

    // The service could not be reached from elsewhere (the engine's own load):
    // the next attempt is the first retry, unless one is due sooner.
    void retrySoon();

    // The wait before the attempt after `failures` unreachable ones in a row.
    static std::int64_t delayAfter(int failures, std::int64_t intervalMs);

private:
    enum class Phase { Waiting, Attempting };

    void wait(std::int64_t delayMs);
    Task<void> attemptOnce();

    EventLoop& loop_;
    const std::int64_t intervalMs_;
    Attempt attempt_;
    Phase phase_ = Phase::Waiting;
    int failures_ = 0;        // unreachable attempts in a row
    std::int64_t dueMs_ = 0;  // of the next attempt, while waiting
    Timer timer_;
    TaskScope running_;  // last: the attempt under way ends first
};

} // namespace lumora::bridge
