// What the three threads share about one voice. The logic thread writes the
// requests (atomics), the decoder thread fills `frames` and `markers`, and the
// audio thread consumes them and publishes position and events (atomics). The
// fields under `mix` belong to the audio thread alone.
#pragma once

#include "audio/spsc_ring.hpp"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace lumora::audio {

// Seeks are numbered; the frames that follow a Start marker belong to that seek.
struct Marker {
    enum Kind : std::uint8_t { Start, End };
    Kind kind = Start;
    std::uint32_t generation = 0;
    std::uint64_t index = 0;     // running float index in `frames` where it applies
    std::int64_t position = 0;   // Start: device frames from the start of the file
};

struct VoiceEvent {
    enum Kind : std::uint8_t { Loaded, Failed, Started, Ended };
    Kind kind = Loaded;
    double duration = 0;         // Loaded
    std::string error;           // Failed
    std::uint32_t generation = 0;  // Ended: the seek it ended after

    static VoiceEvent of(Kind kind) {
        VoiceEvent event;
        event.kind = kind;
        return event;
    }
};

// Receives a voice's events on the logic loop. Owned by the logic side; the
// other threads only hold weak references.
class VoiceListener {
public:
    virtual ~VoiceListener() = default;
    virtual void handle(const VoiceEvent& event) = 0;
};

struct VoiceState {
    static constexpr std::uint32_t kNoGeneration = std::numeric_limits<std::uint32_t>::max();

    VoiceState(std::string file, std::weak_ptr<VoiceListener> events, std::size_t bufferFrames, std::size_t fadeFrames,
               float startGain, bool startMuted, bool autoplay, float fileTrim = 1)
        : path(std::move(file)), listener(std::move(events)), trim(fileTrim), gain(startGain), muted(startMuted),
          playing(autoplay), frames(bufferFrames * 2), markers(16) {
        mix.tail.resize(fadeFrames * 2);
        mix.gain = mix.gainTarget = startMuted ? 0.0f : startGain * fileTrim;
    }

    const std::string path;
    const std::weak_ptr<VoiceListener> listener;
    const float trim;  // multiplies the gain

    // Requests from the logic thread.
    std::atomic<float> gain;
    std::atomic<bool> muted;
    std::atomic<bool> playing;
    std::atomic<std::uint32_t> plays{0};  // play() calls: a play at the end ends again
    std::atomic<double> seekSeconds{0};
    std::atomic<std::uint32_t> seekGeneration{0};
    std::atomic<bool> released{false};

    // From the decoder thread to the audio thread.
    SpscRing<float> frames;  // interleaved stereo at the device rate
    SpscRing<Marker> markers;

    // From the audio thread.
    std::atomic<std::int64_t> positionFrames{0};
    std::atomic<std::uint32_t> shownGeneration{kNoGeneration};  // the seek the position belongs to
    std::atomic<std::uint32_t> starts{0};
    std::atomic<std::uint32_t> ends{0};
    std::atomic<std::uint32_t> endGeneration{0};
    std::atomic<bool> detached{false};  // out of the mixer for good
    std::atomic<bool> refillAsked{false};  // the mixer has woken the decoder for more frames

    // The audio thread's own.
    struct Mix {
        VoiceState* next = nullptr;
        std::uint32_t generation = kNoGeneration;
        std::uint64_t end = std::numeric_limits<std::uint64_t>::max();  // End marker of this generation
        std::int64_t position = 0;
        std::uint32_t plays = 0;
        bool running = false;  // consuming frames (playing, or fading out to a pause)
        bool atEnd = false;
        bool endRaised = false;
        bool removing = false;  // fading out on the way out of the mixer
        bool starved = false;   // silent until enough frames are there (after running dry, or a seek)
        float envelope = 0;  // the pause/resume/seek fade, 0..1
        float gain = 0;
        float gainTarget = 0;
        float gainStep = 0;
        std::size_t gainLeft = 0;
        std::vector<float> tail;  // what was playing when a seek cut in, faded out
        std::size_t tailLength = 0;
        std::size_t tailPosition = 0;
        float tailEnvelope = 0;
    } mix;
};

} // namespace lumora::audio
