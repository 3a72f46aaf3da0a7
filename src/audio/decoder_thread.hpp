// The decoder's two threads. The refill thread keeps every voice's frame ring
// filled ahead of the audio thread, hands voices to the mixer and takes them
// back, and turns the mixer's event counters into posts to the logic loop. The
// opener thread opens files (a long one takes a scan of every frame) and carries
// out seeks, so that neither ever holds up the refill of a voice that plays.
// The refill thread sleeps until there is work: a request from the logic
// thread, a wake from the mixer (a ring at half, an event, a marker taken) or
// an open or seek done.
#pragma once

#include "audio/mixer.hpp"
#include "audio/source.hpp"
#include "audio/voice_state.hpp"
#include "audio/wake_signal.hpp"
#include "base/executor.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lumora::audio {

class DecoderThread {
public:
    DecoderThread(Executor& events, Mixer& mixer, WakeSignal& wake, SourceOpener openSource);
    ~DecoderThread();  // stops and frees every voice; no output may render any more
    DecoderThread(const DecoderThread&) = delete;
    DecoderThread& operator=(const DecoderThread&) = delete;

    void add(std::shared_ptr<VoiceState> voice);  // logic thread
    void wake() noexcept { wake_.wake(); }        // any thread
    // Blocks until a whole pass has run after the call with no open or seek
    // under way (for outputs that may wait).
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
    void runOpener();
    bool service(Slot& slot);  // true when it should be serviced again at once
    void finishJob(Slot& slot);
    void requestSeek(Slot& slot);
    void fill(Slot& slot);
    void countOpened(Slot& slot);
    void report(Slot& slot, VoiceEvent event);

    Executor& events_;
    Mixer& mixer_;
    WakeSignal& wake_;
    const SourceOpener openSource_;
    std::shared_ptr<Delivery> delivery_ = std::make_shared<Delivery>();
    std::atomic<std::int64_t> opening_{0};

    std::mutex mutex_;
    std::condition_variable jobReady_;  // to the opener
    std::condition_variable passDone_;
    std::vector<std::shared_ptr<VoiceState>> incoming_;  // guarded by mutex_
    std::deque<Slot*> jobs_;                              // guarded by mutex_: for the opener
    std::vector<Slot*> jobsDone_;                         // guarded by mutex_: back from it
    std::size_t jobsOut_ = 0;                             // guarded by mutex_
    bool stopping_ = false;                               // guarded by mutex_
    std::uint64_t passesBegun_ = 0;                       // guarded by mutex_
    std::uint64_t passesDone_ = 0;                        // guarded by mutex_

    // The refill thread's own.
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<std::pair<std::weak_ptr<VoiceListener>, VoiceEvent>> batch_;
    std::int64_t batchOpens_ = 0;

    // Last: they start once everything above exists.
    std::thread opener_;
    std::thread thread_;
};

} // namespace lumora::audio
