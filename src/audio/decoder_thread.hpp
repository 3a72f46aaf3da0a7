// The decoder thread: opens each new voice's file (and reports loaded or
// failed), keeps every voice's frame ring filled well ahead of the audio
// thread, carries out seeks, hands voices to the mixer and takes them back, and
// turns the mixer's event counters into posts to the logic loop. It wakes when
// asked and otherwise every kPassMs.
#pragma once

#include "audio/mixer.hpp"
#include "audio/voice_state.hpp"
#include "base/executor.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lumora::audio {

class DecoderThread {
public:
    static constexpr int kPassMs = 10;

    DecoderThread(Executor& events, Mixer& mixer);
    ~DecoderThread();  // stops and frees every voice; no output may render any more
    DecoderThread(const DecoderThread&) = delete;
    DecoderThread& operator=(const DecoderThread&) = delete;

    void add(std::shared_ptr<VoiceState> voice);  // logic thread
    void wake();                                  // any thread
    // Blocks until a whole pass has run after the call (for outputs that may wait).
    void waitPass();
    // Voices not yet opened and handed to the mixer (failed ones count as done).
    bool opening() const noexcept { return opening_.load(std::memory_order_acquire) != 0; }
    // On the logic thread: every open has been reported there, and every event
    // the mixer raised has been delivered.
    bool settled() const noexcept;

private:
    struct Slot;
    // Shared with the posts in flight, which may outlive this object.
    struct Delivery {
        std::atomic<std::int64_t> unreportedOpens{0};
        std::atomic<std::uint64_t> reportedEvents{0};
    };

    void run();
    bool service(Slot& slot);  // true when it should be serviced again at once
    bool open(Slot& slot);
    bool seek(Slot& slot);
    bool fill(Slot& slot);
    void report(Slot& slot, VoiceEvent event);

    Executor& events_;
    Mixer& mixer_;
    std::shared_ptr<Delivery> delivery_ = std::make_shared<Delivery>();
    std::atomic<std::int64_t> opening_{0};

    std::mutex mutex_;
    std::condition_variable wakeUp_;
    std::condition_variable passDone_;
    std::vector<std::shared_ptr<VoiceState>> incoming_;  // guarded by mutex_
    bool woken_ = false;                                  // guarded by mutex_
    bool stopping_ = false;                               // guarded by mutex_
    std::uint64_t passesBegun_ = 0;                       // guarded by mutex_
    std::uint64_t passesDone_ = 0;                        // guarded by mutex_

    // The thread's own.
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<std::pair<std::weak_ptr<VoiceListener>, VoiceEvent>> batch_;
    std::int64_t batchOpens_ = 0;

    std::thread thread_;  // last: starts once everything above exists
};

} // namespace lumora::audio
