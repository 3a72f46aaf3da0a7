#include "audio/voice.hpp"
#include "audio/decoder_thread.hpp"
#include "audio/mixer.hpp"
#include "audio/voice_state.hpp"

#include <algorithm>

namespace lumora::audio {
namespace {
// How far the decoder fills ahead (a ring rounds it up to a power of two: 1.37 s
// at 48 kHz). The mixer wakes the decoder when a ring is down to half; under two
// busy loops on both cores the refill came at most 70 ms after that (611 to 640
// of the 683 ms still in hand in runs of bench/realtime.sh), so half a ring is
// ten times the worst wait, and the rest rides out a slow disk.
constexpr int kBufferMs = 1000;
}

// The logic side's view of the sound, updated by the events as they are
// delivered, so that every answer is consistent with the events seen so far.
class Voice::Listener final : public VoiceListener {
public:
    explicit Listener(VoiceEvents e) : events(std::move(e)) {}

    void handle(const VoiceEvent& event) override {
        switch (event.kind) {
        case VoiceEvent::Loaded:
            loaded = true;
            duration = event.duration;
            if (auto fn = events.onLoaded) fn(event.duration);
            break;
        case VoiceEvent::Failed:
            failed = true;
            if (auto fn = events.onFailed) fn(event.error);
            break;
        case VoiceEvent::Started:
            if (auto fn = events.onStarted) fn();
            break;
        case VoiceEvent::Ended:
            if (event.generation != generation) break;  // a seek came after it
            ended = true;
            if (state) state->playing.store(false, std::memory_order_release);
            wanted = false;
            if (auto fn = events.onEnded) fn();
            break;
        }
    }

    VoiceEvents events;
    VoiceState* state = nullptr;  // while the Voice lives
    bool loaded = false;
    bool failed = false;
    bool ended = false;
    bool wanted = false;  // asked to play
    double duration = 0;
    double seekTarget = 0;
    std::uint32_t generation = 0;
};

Voice::Voice(DecoderThread& decoder, int rate, const std::string& path, const VoiceOptions& options, VoiceEvents events)
    : decoder_(decoder), rate_(rate), listener_(std::make_shared<Listener>(std::move(events))) {
    const auto bufferFrames = static_cast<std::size_t>(rate) * kBufferMs / 1000;
    state_ = std::make_shared<VoiceState>(path, listener_, bufferFrames, Mixer::fadeFrames(rate), static_cast<float>(std::clamp(options.gain, 0.0, 1.0)),
                                          options.muted, options.autoplay, static_cast<float>(std::clamp(options.trim, 0.0, 4.0)));
    listener_->state = state_.get();
    listener_->wanted = options.autoplay;
    decoder_.add(state_);
}

Voice::~Voice() {
    listener_->events = {};  // posts still on their way find nothing to call
    listener_->state = nullptr;
    state_->playing.store(false, std::memory_order_release);
    state_->released.store(true, std::memory_order_release);
    decoder_.wake();
}

void Voice::play() {
    if (listener_->failed || (listener_->wanted && !listener_->ended)) return;
    listener_->wanted = true;
    listener_->ended = false;
    state_->plays.fetch_add(1, std::memory_order_relaxed);
    state_->playing.store(true, std::memory_order_release);
}

void Voice::pause() {
    listener_->wanted = false;
    state_->playing.store(false, std::memory_order_release);
}

void Voice::seek(double seconds) {
    seconds = std::max(0.0, seconds);
    if (listener_->loaded) seconds = std::min(seconds, listener_->duration);
    listener_->seekTarget = seconds;
    listener_->ended = false;
    state_->seekSeconds.store(seconds, std::memory_order_release);
    state_->seekGeneration.store(++listener_->generation, std::memory_order_release);
    decoder_.wake();
}

void Voice::setGain(double gain) { state_->gain.store(static_cast<float>(std::clamp(gain, 0.0, 1.0)), std::memory_order_relaxed); }

void Voice::setMuted(bool muted) { state_->muted.store(muted, std::memory_order_relaxed); }

double Voice::position() const {
    const Listener& l = *listener_;
    if (l.ended) return l.duration;
    if (!l.loaded || state_->shownGeneration.load(std::memory_order_acquire) != l.generation) return l.seekTarget;
    const double seconds = static_cast<double>(state_->positionFrames.load(std::memory_order_relaxed)) / rate_;
    return std::min(seconds, l.duration);
}

double Voice::duration() const { return listener_->duration; }

bool Voice::playing() const { return listener_->loaded && listener_->wanted && !listener_->ended; }

bool Voice::loaded() const { return listener_->loaded; }

bool Voice::failed() const { return listener_->failed; }

} // namespace lumora::audio
