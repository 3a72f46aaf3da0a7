/*
 * Runs the refill thread's passes and the opener thread's job queue. Each pass turns newly added
 * voices into slots, finishes the jobs the opener handed back, services each live slot and retires
 * released slots once the mixer has let them go. Servicing a slot can ask for an open or seek,
 * push a Start marker, add the voice to the mixer and fill its ring. A slot's job field marks
 * ownership: while it is not None the opener touches the slot, and the refill thread gets it back
 * only through jobsDone_. Events gathered in a pass go to the logic executor in one post, which
 * also updates the shared Delivery counters.
 */
#include "audio/decoder_thread.hpp"
#include "audio/resampler.hpp"
#include "base/thread_name.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace lumora::audio {
namespace {
// Source frames decoded per step; `decoded` holds this many stereo frames.
constexpr std::size_t kChunkFrames = 4096;
}

// One voice's decoding state, owned by the refill thread through slots_; the opener reaches it
// only through jobs_.
struct DecoderThread::Slot {
    enum class Job : std::uint8_t { None, Open, Seek };

    explicit Slot(std::shared_ptr<VoiceState> v) : voice(std::move(v)) {}

    std::shared_ptr<VoiceState> voice;

    // While a job is out, the opener thread alone touches the fields up to `source`.
    Job job = Job::None;
    std::string error;            // Open: why it failed
    std::int64_t seekFrame = 0;   // Seek: where to, in the source's frames
    bool seekFailed = false;      // Seek: nothing to play from there
    std::unique_ptr<Source> source;
    std::unique_ptr<Resampler> resampler;

    bool opened = false;
    bool failed = false;
    bool openCounted = false;  // counted out of `opening_`
    bool inMixer = false;
    bool removeSent = false;
    bool startSent = false;      // a Start marker for `generation` is out
    bool startPending = false;   // a seek is done; its Start marker waits for room
    // Generation whose Start marker is out; a different generation on the voice starts a new seek.
    std::uint32_t generation = 0;
    std::uint32_t seekGeneration = 0;  // of the seek out or pending
    std::int64_t seekPosition = 0;     // its position in device frames
    std::vector<float> decoded;
    std::vector<float> pending;  // resampled frames waiting for room in the ring
    // Next pending sample to write; pending is used up when this reaches pending.size().
    std::size_t pendingAt = 0;
    // Set when a read returns nothing or a seek failed; fill then sends End instead of reading.
    bool sourceDone = false;
    bool endSent = false;
    // Last seen mixer counters; a difference means an event to report.
    std::uint32_t starts = 0;
    std::uint32_t ends = 0;
};

DecoderThread::DecoderThread(Executor& events, Mixer& mixer, WakeSignal& wake, SourceOpener openSource)
    : events_(events), mixer_(mixer), wake_(wake), openSource_(std::move(openSource)), opener_([this] {
          nameThisThread("lumora-open");
          runOpener();
      }),
      thread_([this] {
          nameThisThread("lumora-decode");
          run();
      }) {}

DecoderThread::~DecoderThread() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so each waiting predicate sees it; all three sleepers are then woken.
        stopping_ = true;
    }
    jobReady_.notify_all();
    passDone_.notify_all();
    wake_.wake();
    opener_.join();  // first: its job may refer to a slot
    thread_.join();
}

void DecoderThread::add(std::shared_ptr<VoiceState> voice) {
    // Counted before queueing, so opening() and settled() treat the voice as outstanding before
    // the refill thread has seen it.
    opening_.fetch_add(1, std::memory_order_acq_rel);
    delivery_->unreportedOpens.fetch_add(1, std::memory_order_acq_rel);
    {
        std::lock_guard lock(mutex_);
        incoming_.push_back(std::move(voice));
    }
    wake_.wake();
}

void DecoderThread::waitPass() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = passesBegun_ + 1;  // the next one to begin
    wake_.wake();
    // Example: passesBegun_ is 7, so target is 8; the caller returns once pass 8 has finished and
    // no job is at the opener.
    passDone_.wait(lock, [&] { return (passesDone_ >= target && jobsOut_ == 0) || stopping_; });
}

bool DecoderThread::settled() const noexcept {
    // The post's raised value is read at the start of a pass, so equality means nothing raised
    // since has gone undelivered.
    return delivery_->unreportedOpens.load(std::memory_order_acquire) == 0 &&
           delivery_->reportedEvents.load(std::memory_order_acquire) == mixer_.eventsRaised();
}

void DecoderThread::run() {
    // Mixer event count at the last post; a change forces a post even with an empty batch, so
    // settled() can catch up.
    std::uint64_t lastRaised = 0;
    std::vector<Slot*> done;
    for (;;) {
        bool again = false;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            for (auto& voice : incoming_) slots_.push_back(std::make_unique<Slot>(std::move(voice)));
            incoming_.clear();
            done.swap(jobsDone_);
            // Jobs taken back no longer count as out, which lets waitPass see jobsOut_ reach zero.
            jobsOut_ -= done.size();
            ++passesBegun_;
        }
        // Outside the lock: finishJob reports events and resets decoding state.
        for (Slot* slot : done) finishJob(*slot);
        done.clear();

        const std::uint64_t raised = mixer_.eventsRaised();
        for (auto it = slots_.begin(); it != slots_.end();) {
            Slot& slot = **it;
            if (!slot.voice->released.load(std::memory_order_acquire)) {
                again |= service(slot);
                ++it;
                continue;
            }
            // Released: once the opener has given it back and the mixer has let it
            // go, nothing else refers to it.
            if (slot.job != Slot::Job::None) {
                // The opener still holds a pointer to this slot; it waits until the job comes
                // back.
                ++it;
                continue;
            }
            // Either it never reached the mixer, or a Remove was sent and the mixer has marked it
            // detached.
            if (!slot.inMixer || (slot.removeSent && slot.voice->detached.load(std::memory_order_acquire))) {
                // A voice released before its open was counted still takes its share off opening_.
                if (!slot.openCounted) countOpened(slot);
                it = slots_.erase(it);
                continue;
            }
            // When send returns false, removeSent stays false and it is tried again on a later
            // pass.
            if (!slot.removeSent) slot.removeSent = mixer_.send({Mixer::Command::Remove, slot.voice.get()});
            ++it;
        }

        if (!batch_.empty() || batchOpens_ != 0 || raised != lastRaised) {
            // delivery is held by shared pointer because the post may run after this object is
            // gone; opens leave unreportedOpens only once the batch has been delivered.
            events_.post([batch = std::move(batch_), opens = batchOpens_, raised, delivery = delivery_] {
                for (const auto& [listener, event] : batch)
                    if (auto target = listener.lock()) target->handle(event);
                delivery->unreportedOpens.fetch_sub(opens, std::memory_order_acq_rel);
                delivery->reportedEvents.store(raised, std::memory_order_release);
            });
            batch_.clear();
            batchOpens_ = 0;
            lastRaised = raised;
        }

        {
            std::lock_guard lock(mutex_);
            // Counted after the post, so a waitPass that sees this pass done also finds its events
            // queued.
            ++passesDone_;
        }
        passDone_.notify_all();
        // Sleeps only when no slot asked to be serviced again at once.
        if (!again) wake_.wait();
    }
}

// Opens and seeks, one job at a time, in the order asked.
void DecoderThread::runOpener() {
    for (;;) {
        Slot* slot = nullptr;
        {
            std::unique_lock lock(mutex_);
            jobReady_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            slot = jobs_.front();
            jobs_.pop_front();
        }
        // A released voice's job is skipped but still handed back, so the refill thread can free
        // the slot.
        if (!slot->voice->released.load(std::memory_order_acquire)) {
            if (slot->job == Slot::Job::Open) {
                try {
                    slot->source = openSource_(slot->voice->path);
                    slot->resampler = std::make_unique<Resampler>(slot->source->rate(), mixer_.rate());
                } catch (const std::exception& e) {
                    // A null source is what finishJob reads as a failed open.
                    slot->source.reset();
                    slot->error = e.what();
                }
            } else {
                try {
                    slot->source->seek(slot->seekFrame);
                    slot->seekFailed = false;
                } catch (const std::exception&) {
                    // finishJob then marks the source done, so only an End marker follows.
                    slot->seekFailed = true;
                }
            }
        }
        {
            std::lock_guard lock(mutex_);
            jobsDone_.push_back(slot);
        }
        wake_.wake();
    }
}

void DecoderThread::finishJob(Slot& slot) {
    // Cleared first: the slot is back with this thread even when its voice was released.
    const Slot::Job job = std::exchange(slot.job, Slot::Job::None);
    if (slot.voice->released.load(std::memory_order_acquire)) return;  // the pass frees it
    if (job == Slot::Job::Open) {
        if (!slot.source) {
            slot.failed = true;
            countOpened(slot);
            VoiceEvent failed = VoiceEvent::of(VoiceEvent::Failed);
            failed.error = slot.error;
            report(slot, std::move(failed));
            return;
        }
        // The decoded buffer is sized once, when the open succeeds.
        slot.decoded.resize(kChunkFrames * 2);
        slot.opened = true;
        VoiceEvent loaded = VoiceEvent::of(VoiceEvent::Loaded);
        loaded.duration = slot.source->durationSeconds();
        report(slot, std::move(loaded));
        return;
    }
    // A finished seek drops everything decoded for the old position and leaves its Start marker to
    // service, which pushes it before any new frame.
    slot.resampler->clear();
    slot.pending.clear();
    slot.pendingAt = 0;
    slot.endSent = false;
    slot.sourceDone = slot.seekFailed;
    slot.startPending = true;
}

bool DecoderThread::service(Slot& slot) {
    if (slot.job != Slot::Job::None || slot.failed) return false;  // the opener has it, or nothing to do
    if (!slot.opened) {
        // Asked only once; the job field keeps service away from the slot until finishJob returns
        // it.
        slot.job = Slot::Job::Open;
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(&slot);
            ++jobsOut_;
        }
        jobReady_.notify_one();
        return false;
    }
    VoiceState& voice = *slot.voice;
    if (slot.inMixer) {
        // The mixer's counters only move after Add, so they are read only while the voice is in
        // the mixer.
        if (const auto starts = voice.starts.load(std::memory_order_acquire); starts != slot.starts) {
            slot.starts = starts;
            report(slot, VoiceEvent::of(VoiceEvent::Started));
        }
        if (const auto ends = voice.ends.load(std::memory_order_acquire); ends != slot.ends) {
            slot.ends = ends;
            VoiceEvent ended = VoiceEvent::of(VoiceEvent::Ended);
            ended.generation = voice.endGeneration.load(std::memory_order_relaxed);
            report(slot, std::move(ended));
        }
    }
    const std::uint32_t generation = voice.seekGeneration.load(std::memory_order_acquire);
    // A newer request came in while this seek ran; the next branch then seeks again.
    if (slot.startPending && slot.seekGeneration != generation) slot.startPending = false;  // moved on meanwhile
    if (slot.startPending) {
        // Before any frame of the seek: the mixer relies on that order.
        if (!voice.markers.push({Marker::Start, slot.seekGeneration, voice.frames.writeIndex(), slot.seekPosition})) return false;
        slot.startPending = false;
        slot.startSent = true;
        slot.generation = slot.seekGeneration;
    } else if (!slot.startSent || generation != slot.generation) {
        requestSeek(slot);
        return slot.job == Slot::Job::None;  // the request moved while it was read
    }
    if (!slot.inMixer) {
        // Added only once its first Start marker is queued; a refused command is retried on the
        // next pass.
        if (!mixer_.send({Mixer::Command::Add, &voice})) return false;
        slot.inMixer = true;
        countOpened(slot);
    }
    fill(slot);
    return false;
}

void DecoderThread::requestSeek(Slot& slot) {
    VoiceState& voice = *slot.voice;
    const std::uint32_t generation = voice.seekGeneration.load(std::memory_order_acquire);
    const double seconds = voice.seekSeconds.load(std::memory_order_acquire);
    // Generation read on both sides of the seconds: if it moved, the seconds may belong to a newer
    // request, nothing is queued and service returns true to try again at once.
    if (voice.seekGeneration.load(std::memory_order_acquire) != generation) return;

    const int sourceRate = slot.source->rate();
    // Example: 2.5 s at 48000 Hz gives frame 120000 (clamped to the length); at a 44100 Hz mixer
    // seekPosition is 120000 × 44100 / 48000 = 110250.
    slot.seekFrame = std::clamp<std::int64_t>(std::llround(seconds * sourceRate), 0, slot.source->lengthFrames());
    slot.seekGeneration = generation;
    slot.seekPosition = static_cast<std::int64_t>(std::llround(static_cast<double>(slot.seekFrame) * mixer_.rate() / sourceRate));
    slot.job = Slot::Job::Seek;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(&slot);
        ++jobsOut_;
    }
    jobReady_.notify_one();
}

// Tops the ring up, as far as there is room.
void DecoderThread::fill(Slot& slot) {
    VoiceState& voice = *slot.voice;
    auto& ring = voice.frames;
    // Cleared before topping up; once End is sent it is left as it is.
    if (!slot.endSent) voice.refillAsked.store(false, std::memory_order_release);
    for (;;) {
        if (slot.pendingAt < slot.pending.size()) {
            // Writes only what fits; the rest waits in pending for a later call.
            const std::size_t count = std::min(ring.writable(), slot.pending.size() - slot.pendingAt);
            ring.write(slot.pending.data() + slot.pendingAt, count);
            slot.pendingAt += count;
            if (slot.pendingAt < slot.pending.size()) return;  // full
            continue;
        }
        if (slot.endSent) return;
        if (slot.sourceDone) {
            // Marks the ring position after the last frame; if the push fails, endSent stays false
            // and it is pushed again on a later call.
            slot.endSent = voice.markers.push({Marker::End, slot.generation, ring.writeIndex(), 0});
            return;
        }
        const std::size_t got = slot.source->read(slot.decoded.data(), kChunkFrames);
        // A read of zero frames flushes the resampler, so its last frames still reach the ring
        // before End.
        const std::span<const float> out = got ? slot.resampler->process(slot.decoded.data(), got) : slot.resampler->flush();
        slot.sourceDone = got == 0;
        slot.pending.assign(out.begin(), out.end());
        slot.pendingAt = 0;
    }
}

void DecoderThread::countOpened(Slot& slot) {
    // Guards the later checks, so each voice is taken off opening_ once.
    slot.openCounted = true;
    opening_.fetch_sub(1, std::memory_order_acq_rel);
    ++batchOpens_;
}

// Holds the listener weakly, so a listener gone before delivery is skipped.
void DecoderThread::report(Slot& slot, VoiceEvent event) { batch_.emplace_back(slot.voice->listener, std::move(event)); }

} // namespace lumora::audio
