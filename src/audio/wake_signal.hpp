// Wakes a sleeping worker from any thread, the audio callback included: a wake
// is a semaphore post (one atomic operation, a system call only when someone
// sleeps, never a lock), so the real-time thread may call it.
#pragma once

#include <semaphore.h>

namespace lumora::audio {

// What the mixer calls when it wants the decoder to look again.
class Wake {
public:
    virtual ~Wake() = default;
    virtual void wake() noexcept = 0;
};

class WakeSignal final : public Wake {
public:
    WakeSignal() { sem_init(&sem_, 0, 0); }
    ~WakeSignal() override { sem_destroy(&sem_); }
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void wake() noexcept override { sem_post(&sem_); }
    // Sleeps until woken; every wake before the return is used up by it.
    void wait() noexcept {
        while (sem_wait(&sem_) != 0) {}  // EINTR
        while (sem_trywait(&sem_) == 0) {}
    }

private:
    sem_t sem_;
};

} // namespace lumora::audio
