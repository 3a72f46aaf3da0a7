// The logic thread's event loop: posted functions and timers, run one at a time
// on one thread. Every core object lives on this loop; other threads reach it
// only through post().
#pragma once

#include "base/clock.hpp"
#include "base/executor.hpp"
#include "base/thread_check.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace lumora {

class EventLoop;

// Owns one scheduled timer; destroying or cancelling it stops the timer. Used on
// the loop's thread only (checked in debug builds), and must not outlive its loop.
class Timer {
public:
    Timer() = default;
    Timer(Timer&& other) noexcept;
    Timer& operator=(Timer&& other) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer() { cancel(); }

    void cancel() noexcept;
    bool active() const noexcept;

private:
    friend class EventLoop;
    Timer(EventLoop* loop, std::uint64_t id) : loop_(loop), id_(id) {}
    EventLoop* loop_ = nullptr;
    std::uint64_t id_ = 0;
};

class EventLoop : public Executor {
public:
    using Fn = std::function<void()>;

    ~EventLoop() override;
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    void post(Fn fn) override;
    const Clock& clock() const noexcept { return clock_; }
    std::int64_t nowMs() const { return clock_.monotonicMs(); }

    // One-shot timer. Timers due at the same moment run in the order they were made.
    [[nodiscard]] Timer after(std::int64_t delayMs, Fn fn);
    // Repeating timer; the first run is one interval from now.
    [[nodiscard]] Timer every(std::int64_t intervalMs, Fn fn);

protected:
    // The loop's thread is the one running it, or when none is, the one that made it.
    explicit EventLoop(const Clock& clock) : clock_(clock) { thread_.bind(); }

    // Runs everything posted so far; returns whether anything ran.
    bool runPosted();
    // Runs the earliest timer if it is due at `now`.
    bool runDueTimer(std::int64_t now);
    // Due time of the earliest timer, or -1 when there is none.
    std::int64_t nextDue() const;
    bool hasPostedLocked() const { return !posted_.empty(); }  // with mutex_ held

    std::mutex mutex_;
    std::condition_variable wake_;
    ThreadCheck thread_;

private:
    friend class Timer;
    struct Entry {
        std::int64_t due;
        std::int64_t interval;  // 0 for one-shot
        std::shared_ptr<Fn> fn;
    };
    Timer schedule(std::int64_t delayMs, std::int64_t intervalMs, Fn fn);
    void cancel(std::uint64_t id) noexcept;
    bool isActive(std::uint64_t id) const noexcept { return timers_.count(id) != 0; }

    const Clock& clock_;
    std::deque<Fn> posted_;  // guarded by mutex_
    std::map<std::uint64_t, Entry> timers_;
    std::set<std::pair<std::int64_t, std::uint64_t>> queue_;  // (due, id)
    std::uint64_t nextId_ = 1;
};

// The real loop: runs on the thread that calls run() until quit().
class RunLoop final : public EventLoop {
public:
    RunLoop() : EventLoop(clock_) {}
    explicit RunLoop(const Clock& clock) : EventLoop(clock) {}

    void run();
    // Runs until `done` holds (checked after every step) or quit(); false on time-out.
    bool runUntil(const std::function<bool()>& done, std::int64_t timeoutMs = -1);
    void quit();  // thread-safe

private:
    RealClock clock_;
    bool quit_ = false;  // guarded by mutex_
};

// Virtual time for tests and previews: nothing runs until the test says so.
class ManualLoop final : public EventLoop {
public:
    explicit ManualLoop(WallTime wallStart = WallTime{}) : EventLoop(clock_), clock_(wallStart) {}

    // Moves virtual time forward, running every timer that falls due, in order,
    // with the clock set to its due time.
    void advance(std::int64_t ms);
    // Runs posted work and timers due now until none is left.
    void runUntilIdle();
    // For work done on real threads: runs posted work (virtual time stands still)
    // until `done` holds; false if it did not within `realTimeoutMs`.
    bool waitUntil(const std::function<bool()>& done, std::int64_t realTimeoutMs = 10000);
    VirtualClock& virtualClock() { return clock_; }
    // How many times advance() stopped at a due timer: the wake-ups a real
    // loop's thread would have had (timers due at one moment wake it once).
    std::uint64_t wakeUps() const noexcept { return wakeUps_; }

private:
    VirtualClock clock_;
    std::uint64_t wakeUps_ = 0;
};

} // namespace lumora
