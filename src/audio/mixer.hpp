// The audio thread's side of the engine: sums every voice into the output
// buffer. Real-time safe: it never allocates, locks, decodes or touches the disk.
// Voices come and go through a command ring filled by the decoder thread; their
// frames and markers through each voice's own rings; requests (gain, mute, play)
// are atomics read once per buffer. Every change of level is a per-sample ramp:
// gain and mute over kGainRampMs, and play, pause, seek and running dry over
// kFadeMs, so nothing clicks.
//
// A voice whose decoder is late keeps kFadeMs of frames in hand, so it can
// always fade out when the ring runs dry; it then stays silent, its position
// held where the sound stopped, until kResumeMs of frames are there again and
// it fades back in. Events (started, ended) are counters that the decoder
// thread turns into posts to the logic loop; the mixer wakes the decoder when it
// raises one, when a ring falls to half, and when it takes markers or commands.
#pragma once

#include "audio/spsc_ring.hpp"
#include "audio/voice_state.hpp"
#include "audio/wake_signal.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace lumora::audio {

class Mixer {
public:
    static constexpr int kGainRampMs = 10;
    static constexpr int kFadeMs = 5;
    static constexpr int kResumeMs = 50;

    struct Command {
        enum Kind : std::uint8_t { Add, Remove };
        Kind kind = Add;
        VoiceState* voice = nullptr;
    };

    // Below this a voice's sound counts as silence (-50 dBFS), measured before
    // its volume: a volume turned down or muted is silence somebody asked for.
    static constexpr float kAudibleLevel = 0.00316f;

    // What the output went through, for measurements and the silence watchdog
    // (any thread).
    struct Stats {
        std::uint64_t underruns = 0;  // times a sounding voice ran dry
        // The fewest frames a sounding voice had in hand after a render, its end
        // not yet in sight; how close the decoder came to being late.
        std::uint64_t lowestHeadroomFrames = 0;
        std::uint64_t renderedFrames = 0;  // all frames rendered so far
        // renderedFrames at the end of the last render in which a playing voice
        // played a sample at or above kAudibleLevel (before its volume).
        std::uint64_t audibleUntilFrame = 0;
    };

    Mixer(int rate, Wake& decoder);
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    int rate() const noexcept { return rate_; }
    // Length of the play, pause and seek fade at a rate; a voice keeps that much
    // of what it was playing when a seek cuts in.
    static std::size_t fadeFrames(int rate) noexcept { return static_cast<std::size_t>(rate) * kFadeMs / 1000; }

    // Decoder thread: hands a voice in or asks for it back (then waits for its
    // `detached`). False when the ring is full; try again later.
    bool send(const Command& command) noexcept { return commands_.push(command); }

    // Audio thread: takes commands and markers, then writes `frames` stereo frames.
    void render(float* out, std::size_t frames) noexcept;
    // Audio thread, for an output that may wait (offline): takes commands and
    // markers, then says whether some voice that is to sound lacks frames the
    // decoder has not delivered yet. When it says no, the next render of `frames`
    // never runs dry.
    bool needsData(std::size_t frames) noexcept;

    // Started and ended events raised so far (any thread).
    std::uint64_t eventsRaised() const noexcept { return raised_.load(std::memory_order_acquire); }
    Stats stats() const noexcept;

private:
    void update() noexcept;
    bool takeMarkers(VoiceState& voice) noexcept;
    std::uint64_t limitOf(const VoiceState& voice) const noexcept;
    // Mixes the voice into `out`; with `measure`, true when it played a sample
    // at or above kAudibleLevel before its volume.
    bool mixVoice(VoiceState& voice, float* out, std::size_t frames, bool measure) noexcept;
    void reachEnd(VoiceState& voice, bool wanted) noexcept;
    void raise(std::atomic<std::uint32_t>& counter) noexcept;

    const int rate_;
    const std::size_t rampFrames_;
    const std::size_t fadeFrames_;
    const std::size_t resumeFrames_;
    Wake& decoder_;
    SpscRing<Command> commands_;
    VoiceState* voices_ = nullptr;  // intrusive list through mix.next
    std::atomic<std::uint64_t> raised_{0};
    std::atomic<std::uint64_t> underruns_{0};
    std::atomic<std::uint64_t> lowestHeadroom_{std::numeric_limits<std::uint64_t>::max()};
    std::atomic<std::uint64_t> rendered_{0};
    std::atomic<std::uint64_t> audibleUntil_{0};
};

} // namespace lumora::audio
