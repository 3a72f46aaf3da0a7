#include "audio/decoder_thread.hpp"
#include "audio/mp3_source.hpp"
#include "audio/resampler.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace lumora::audio {
namespace {
constexpr std::size_t kChunkFrames = 4096;
}

struct DecoderThread::Slot {
    explicit Slot(std::shared_ptr<VoiceState> v) : voice(std::move(v)) {}

    std::shared_ptr<VoiceState> voice;
    std::unique_ptr<Mp3Source> source;
    std::unique_ptr<Resampler> resampler;
    bool opened = false;
    bool failed = false;
    bool openCounted = false;  // counted out of `opening_`
    bool inMixer = false;
    bool removeSent = false;
    bool startSent = false;  // a Start marker for `generation` is out
    std::uint32_t generation = 0;
    std::vector<float> decoded;
    std::vector<float> pending;  // resampled frames waiting for room in the ring
    std::size_t pendingAt = 0;
    bool sourceDone = false;
    bool endSent = false;
    std::uint32_t starts = 0;
    std::uint32_t ends = 0;
};

DecoderThread::DecoderThread(Executor& events, Mixer& mixer) : events_(events), mixer_(mixer), thread_([this] { run(); }) {}

DecoderThread::~DecoderThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wakeUp_.notify_all();
    passDone_.notify_all();
    thread_.join();
}

void DecoderThread::add(std::shared_ptr<VoiceState> voice) {
    opening_.fetch_add(1, std::memory_order_acq_rel);
    delivery_->unreportedOpens.fetch_add(1, std::memory_order_acq_rel);
    {
        std::lock_guard lock(mutex_);
        incoming_.push_back(std::move(voice));
        woken_ = true;
    }
    wakeUp_.notify_one();
}

void DecoderThread::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    wakeUp_.notify_one();
}

void DecoderThread::waitPass() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = passesBegun_ + 1;  // the next one to begin
    woken_ = true;
    wakeUp_.notify_one();
    passDone_.wait(lock, [&] { return passesDone_ >= target || stopping_; });
}

bool DecoderThread::settled() const noexcept {
    return delivery_->unreportedOpens.load(std::memory_order_acquire) == 0 &&
           delivery_->reportedEvents.load(std::memory_order_acquire) == mixer_.eventsRaised();
}

void DecoderThread::run() {
    std::uint64_t lastRaised = 0;
    for (;;) {
        bool again = false;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            for (auto& voice : incoming_) slots_.push_back(std::make_unique<Slot>(std::move(voice)));
            incoming_.clear();
            woken_ = false;
            ++passesBegun_;
        }
        const std::uint64_t raised = mixer_.eventsRaised();
        for (auto it = slots_.begin(); it != slots_.end();) {
            Slot& slot = **it;
            if (!slot.voice->released.load(std::memory_order_acquire)) {
                again |= service(slot);
                ++it;
                continue;
            }
            // Released: once the mixer has let it go, nothing else refers to it.
            if (!slot.inMixer || (slot.removeSent && slot.voice->detached.load(std::memory_order_acquire))) {
                if (!slot.openCounted) {
                    opening_.fetch_sub(1, std::memory_order_acq_rel);
                    ++batchOpens_;
                }
                it = slots_.erase(it);
                continue;
            }
            if (!slot.removeSent) slot.removeSent = mixer_.send({Mixer::Command::Remove, slot.voice.get()});
            ++it;
        }

        if (!batch_.empty() || batchOpens_ != 0 || raised != lastRaised) {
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

        std::unique_lock lock(mutex_);
        ++passesDone_;
        passDone_.notify_all();
        if (!again)
            wakeUp_.wait_for(lock, std::chrono::milliseconds(kPassMs), [this] { return woken_ || stopping_ || !incoming_.empty(); });
    }
}

bool DecoderThread::service(Slot& slot) {
    if (!slot.opened && !slot.failed && !open(slot)) return false;
    if (slot.failed) return false;
    VoiceState& voice = *slot.voice;
    if (slot.inMixer) {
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
    const bool again = seek(slot);
    if (!slot.startSent) return again;
    if (!slot.inMixer) {
        if (!mixer_.send({Mixer::Command::Add, &voice})) return again;
        slot.inMixer = true;
        slot.openCounted = true;
        opening_.fetch_sub(1, std::memory_order_acq_rel);
        ++batchOpens_;
    }
    return fill(slot) || again;
}

bool DecoderThread::open(Slot& slot) {
    try {
        slot.source = std::make_unique<Mp3Source>(slot.voice->path);
        slot.resampler = std::make_unique<Resampler>(slot.source->rate(), mixer_.rate());
    } catch (const std::exception& e) {
        slot.source.reset();
        slot.failed = true;
        slot.openCounted = true;
        opening_.fetch_sub(1, std::memory_order_acq_rel);
        ++batchOpens_;
        VoiceEvent failed = VoiceEvent::of(VoiceEvent::Failed);
        failed.error = e.what();
        report(slot, std::move(failed));
        return false;
    }
    slot.decoded.resize(kChunkFrames * 2);
    slot.opened = true;
    VoiceEvent loaded = VoiceEvent::of(VoiceEvent::Loaded);
    loaded.duration = slot.source->durationSeconds();
    report(slot, std::move(loaded));
    return true;
}

// Returns true when the request moved while it was read: look again at once.
bool DecoderThread::seek(Slot& slot) {
    VoiceState& voice = *slot.voice;
    const std::uint32_t generation = voice.seekGeneration.load(std::memory_order_acquire);
    if (slot.startSent && generation == slot.generation) return false;
    const double seconds = voice.seekSeconds.load(std::memory_order_acquire);
    if (voice.seekGeneration.load(std::memory_order_acquire) != generation) return true;
    if (voice.markers.writable() == 0) return false;  // the mixer has not caught up yet

    const int sourceRate = slot.source->rate();
    const std::int64_t frame = std::clamp<std::int64_t>(std::llround(seconds * sourceRate), 0, slot.source->lengthFrames());
    slot.sourceDone = false;
    try {
        slot.source->seek(frame);
    } catch (const AudioError&) {
        slot.sourceDone = true;  // nothing to play from there
    }
    slot.resampler->clear();
    slot.pending.clear();
    slot.pendingAt = 0;
    slot.endSent = false;
    const auto position = static_cast<std::int64_t>(std::llround(static_cast<double>(frame) * mixer_.rate() / sourceRate));
    voice.markers.push({Marker::Start, generation, voice.frames.writeIndex(), position});
    slot.generation = generation;
    slot.startSent = true;
    return false;
}

// Tops the ring up; never returns with work it could do now left undone.
bool DecoderThread::fill(Slot& slot) {
    VoiceState& voice = *slot.voice;
    auto& ring = voice.frames;
    for (;;) {
        if (slot.pendingAt < slot.pending.size()) {
            const std::size_t count = std::min(ring.writable(), slot.pending.size() - slot.pendingAt);
            ring.write(slot.pending.data() + slot.pendingAt, count);
            slot.pendingAt += count;
            if (slot.pendingAt < slot.pending.size()) return false;  // full
            continue;
        }
        if (slot.endSent) return false;
        if (slot.sourceDone) {
            slot.endSent = voice.markers.push({Marker::End, slot.generation, ring.writeIndex(), 0});
            return false;
        }
        const std::size_t got = slot.source->read(slot.decoded.data(), kChunkFrames);
        const std::span<const float> out = got ? slot.resampler->process(slot.decoded.data(), got) : slot.resampler->flush();
        slot.sourceDone = got == 0;
        slot.pending.assign(out.begin(), out.end());
        slot.pendingAt = 0;
    }
}

void DecoderThread::report(Slot& slot, VoiceEvent event) { batch_.emplace_back(slot.voice->listener, std::move(event)); }

} // namespace lumora::audio
