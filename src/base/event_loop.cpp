/*
 * Runs posted functions and timers on one thread. post() is the only cross-thread entry: it
 * appends to a mutex-guarded deque and wakes the condition variable. Timers live in a map keyed by
 * id and in a set ordered by (due, id), so the earliest timer comes first, and ties go in creation
 * order. RunLoop sleeps until a due time, a post or quit(); ManualLoop drives the same steps
 * against a virtual clock.
 */
#include "base/event_loop.hpp"

#include <cassert>
#include <chrono>

namespace lumora {

Timer::Timer(Timer&& other) noexcept : loop_(other.loop_), id_(other.id_) {
    other.loop_ = nullptr;
    // Clearing the source makes its destructor's cancel() do nothing, so the timer stays scheduled
    // under its new handle.
    other.id_ = 0;
}

Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        // Releases the timer this handle already owned before taking over the other's.
        cancel();
        loop_ = other.loop_;
        id_ = other.id_;
        other.loop_ = nullptr;
        other.id_ = 0;
    }
    return *this;
}

void Timer::cancel() noexcept {
    if (loop_) loop_->cancel(id_);
    loop_ = nullptr;
    id_ = 0;
}

bool Timer::active() const noexcept { return loop_ && loop_->isActive(id_); }

EventLoop::~EventLoop() = default;

void EventLoop::post(Fn fn) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(fn));
    }
    wake_.notify_one();
}

Timer EventLoop::after(std::int64_t delayMs, Fn fn) { return schedule(delayMs, 0, std::move(fn)); }

Timer EventLoop::every(std::int64_t intervalMs, Fn fn) {
    assert(intervalMs > 0);
    return schedule(intervalMs, intervalMs, std::move(fn));
}

Timer EventLoop::schedule(std::int64_t delayMs, std::int64_t intervalMs, Fn fn) {
    thread_.check("EventLoop::schedule");
    const std::uint64_t id = nextId_++;
    // A zero or negative delay is due at once but runs on a later turn of the loop, never inside
    // this call.
    const std::int64_t due = nowMs() + (delayMs > 0 ? delayMs : 0);
    timers_.emplace(id, Entry{due, intervalMs, std::make_shared<Fn>(std::move(fn))});
    queue_.emplace(due, id);
    return Timer(this, id);
}

void EventLoop::cancel(std::uint64_t id) noexcept {
    thread_.check("Timer::cancel");
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    // Erasing by (due, id) relies on the entry's due matching its queue key; runDueTimer updates
    // both when it reschedules.
    queue_.erase({it->second.due, id});
    timers_.erase(it);
}

bool EventLoop::runPosted() {
    std::unique_lock lock(mutex_);
    if (posted_.empty()) return false;  // the common case, without building a deque (which allocates)
    std::deque<Fn> batch;
    batch.swap(posted_);
    lock.unlock();
    for (auto& fn : batch) fn();
    return true;
}

std::int64_t EventLoop::nextDue() const { return queue_.empty() ? -1 : queue_.begin()->first; }

bool EventLoop::runDueTimer(std::int64_t now) {
    if (queue_.empty() || queue_.begin()->first > now) return false;
    const auto [due, id] = *queue_.begin();
    queue_.erase(queue_.begin());
    auto it = timers_.find(id);
    std::shared_ptr<Fn> fn = it->second.fn;  // survives a cancel from inside the callback
    // A repeating timer is requeued before its callback runs, so the callback may cancel it. A
    // one-shot entry is erased first, so active() reads false inside its own callback.
    if (const std::int64_t interval = it->second.interval; interval > 0) {
        std::int64_t next = due + interval;
        // With due 100, interval 30 and now 200, next starts at 130. (200 - 130) / 30 + 1 = 3 more
        // beats gives 220, the first beat after now.
        if (next <= now) next += ((now - next) / interval + 1) * interval;  // skip missed beats
        it->second.due = next;
        queue_.emplace(next, id);
    } else {
        timers_.erase(it);
    }
    (*fn)();
    return true;
}

void RunLoop::run() { runUntil([] { return false; }); }

bool RunLoop::runUntil(const std::function<bool()>& done, std::int64_t timeoutMs) {
    struct Running {
        ThreadCheck& check;
        // Binds the thread check to the running thread for the call's length and restores the
        // earlier binding on every exit.
        std::thread::id before = check.rebind(std::this_thread::get_id());
        ~Running() { check.rebind(before); }
    } running{thread_};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (done()) return true;
        // Posted work goes before timers, and only one step runs per turn, so done() is checked
        // between every step.
        bool ran = runPosted();
        if (!ran) ran = runDueTimer(nowMs());
        if (ran) continue;

        std::unique_lock lock(mutex_);
        if (quit_) {
            quit_ = false;
            return done();
        }
        // Checked again under the lock because a post arriving after runPosted would otherwise
        // have its notify lost before the wait.
        if (hasPostedLocked()) continue;
        auto wakeAt = std::chrono::steady_clock::time_point::max();
        if (const std::int64_t due = nextDue(); due >= 0)
            wakeAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(due - nowMs());
        if (timeoutMs >= 0) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            wakeAt = std::min(wakeAt, deadline);
        }
        if (wakeAt == std::chrono::steady_clock::time_point::max())
            wake_.wait(lock);
        else
            wake_.wait_until(lock, wakeAt);
    }
}

void RunLoop::quit() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_one();
}

void ManualLoop::runUntilIdle() {
    while (runPosted() || runDueTimer(nowMs())) {
    }
}

void ManualLoop::advance(std::int64_t ms) {
    const std::int64_t target = nowMs() + ms;
    runUntilIdle();
    // Stopping at each due time in turn also runs timers that callbacks created before target,
    // each at its own time.
    for (std::int64_t due = nextDue(); due >= 0 && due <= target; due = nextDue()) {
        clock_.setMs(due);
        ++wakeUps_;
        runUntilIdle();
    }
    clock_.setMs(target);
    runUntilIdle();
}

bool ManualLoop::waitUntil(const std::function<bool()>& done, std::int64_t realTimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
    for (;;) {
        runUntilIdle();
        if (done()) return true;
        std::unique_lock lock(mutex_);
        // Only posts from real threads end this wait; virtual timers never wake it.
        if (!wake_.wait_until(lock, deadline, [&] { return hasPostedLocked(); })) return done();
    }
}

} // namespace lumora
