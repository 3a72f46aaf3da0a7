// Debug builds check that objects of the logic thread are used on their own
// thread: a call from another thread is a data race that tests seldom show, so
// the check stops the program at once and names what was misused. Release
// builds compile the checks away.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace lumora {

#ifdef NDEBUG
inline constexpr bool kThreadChecks = false;
#else
inline constexpr bool kThreadChecks = true;
#endif

class ThreadCheck {
public:
    // An unbound check accepts every thread until bind(), rebind() or claim().
    void bind() noexcept { owner_.store(std::this_thread::get_id(), std::memory_order_relaxed); }
    // Hands the object to another thread; answers the thread it had.
    std::thread::id rebind(std::thread::id to) noexcept { return owner_.exchange(to, std::memory_order_relaxed); }
    // Binds to the calling thread unless bound already.
    void claim() noexcept {
        std::thread::id none;
        owner_.compare_exchange_strong(none, std::this_thread::get_id(), std::memory_order_relaxed);
    }

    // `what` names the operation in the message, e.g. "EventLoop::schedule".
    void check(const char* what) const noexcept {
        if constexpr (kThreadChecks) {
            const std::thread::id owner = owner_.load(std::memory_order_relaxed);
            if (owner != std::thread::id() && owner != std::this_thread::get_id()) {
                std::fprintf(stderr, "lumora: %s used off its thread (logic-thread objects live on one thread only)\n", what);
                std::abort();
            }
        }
    }

private:
    std::atomic<std::thread::id> owner_{};
};

} // namespace lumora
