// Wakes a sleeping worker from any thread, the audio callback included: a wake
// is one atomic exchange, and a call into the system only when the worker
// sleeps; never a lock, so the real-time thread may call it. (The standard
// library's semaphore enters the system on every release from zero, and on
// Windows takes a lock to do it.)
#pragma once

#include "base/address_wait.hpp"

#include <atomic>
#include <cstdint>

namespace lumora::audio {

// What the mixer calls when it wants the decoder to look again.
class Wake {
public:
    virtual ~Wake() = default;
    virtual void wake() noexcept = 0;
};

// For one waiting thread at a time.
class WakeSignal final : public Wake {
public:
    WakeSignal() = default;
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void wake() noexcept override {
        if (state_.exchange(kWoken, std::memory_order_release) == kSleeping) wakeOneWaiter(state_);
    }
    // Sleeps until woken; every wake before the return is used up by it.
    void wait() noexcept {
        while (state_.exchange(kSleeping, std::memory_order_acquire) != kWoken) waitWhileEquals(state_, kSleeping);
        // Acquire: a wake that came meanwhile is used up, and what it published seen.
        state_.exchange(kIdle, std::memory_order_acquire);
    }

private:
    static constexpr std::uint32_t kIdle = 0, kWoken = 1, kSleeping = 2;
    std::atomic<std::uint32_t> state_{kIdle};
};

} // namespace lumora::audio
