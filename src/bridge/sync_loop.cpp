/*
 * Runs the attempt on a timer of the event loop. wait arms the timer, the timer's firing spawns
 * attemptOnce into running_, and attemptOnce counts failures and arms the next wait, so the loop
 * moves between the two phases.
 */
#include "bridge/sync_loop.hpp"

#include "base/logger.hpp"

#include <algorithm>

namespace lumora::bridge {

SyncLoop::SyncLoop(EventLoop& loop, std::int64_t intervalMs, Attempt attempt)
    : loop_(loop), intervalMs_(intervalMs), attempt_(std::move(attempt)) {
    wait(intervalMs_);
}

std::int64_t SyncLoop::delayAfter(int failures, std::int64_t intervalMs) {
    if (failures <= 0) return intervalMs;
    // With a 900000 ms interval, 1 failure gives 30000, 3 give 120000, and 6 give 960000, which is
    // capped to 900000; the shift is capped at 10.
    const std::int64_t backoff = kFirstRetryMs << std::min(failures - 1, 10);
    return std::min({backoff, kLongestRetryMs, intervalMs});
}

void SyncLoop::retrySoon() {
    // Only a loop that is waiting with no failures yet is moved forward.
    if (phase_ != Phase::Waiting || failures_ > 0) return;
    failures_ = 1;
    const std::int64_t delay = delayAfter(failures_, intervalMs_);
    // The attempt only ever moves earlier, never later.
    if (loop_.nowMs() + delay < dueMs_) wait(delay);
}

void SyncLoop::wait(std::int64_t delayMs) {
    phase_ = Phase::Waiting;
    dueMs_ = loop_.nowMs() + delayMs;
    timer_ = loop_.after(delayMs, [this] { running_.spawn(attemptOnce()); });
}

Task<void> SyncLoop::attemptOnce() {
    phase_ = Phase::Attempting;
    // An exception leaves reach as Reached, so the failures reset and the next wait is the full
    // interval.
    Reach reach = Reach::Reached;
    try {
        reach = co_await attempt_();
    } catch (const std::exception& e) {
        // The loop goes on at its interval whatever one attempt did.
        log::warn("sync", "Sync failed", std::string(e.what()));
    }
    failures_ = reach == Reach::Reached ? 0 : failures_ + 1;
    wait(delayAfter(failures_, intervalMs_));
}

} // namespace lumora::bridge
