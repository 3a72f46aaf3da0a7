// One sound on the mixer, as the logic thread sees it. Requests take effect at
// once when the sound has loaded and are kept until then (play, pause, seek,
// gain, mute). Events arrive as later tasks on the engine's logic executor and
// stop when the Voice is destroyed; destroying it fades the sound out and frees
// it. Logic thread only; a Voice must not outlive its AudioEngine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace lumora::audio {

class DecoderThread;
struct VoiceState;

struct VoiceOptions {
    bool autoplay = true;
    double gain = 1.0;  // 0..1
    bool muted = false;
    // 0..4: the file's own level correction, under the gain and kept for the
    // voice's life.
    double trim = 1.0;
};

struct VoiceEvents {
    std::function<void(double durationSeconds)> onLoaded;
    std::function<void()> onStarted;  // began to sound, after a load with autoplay or a play
    std::function<void()> onEnded;    // played to its end
    std::function<void(const std::string& error)> onFailed;  // could not be opened or decoded
};

class Voice {
public:
    ~Voice();
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    void play();   // from the current position; at the end it ends again
    void pause();  // keeps the position
    void seek(double seconds);  // clamped to 0 .. duration; at the end it ends as soon as it plays
    void setGain(double gain);  // 0..1, ramped
    void setMuted(bool muted);  // ramped; the gain is kept

    double position() const;  // seconds
    double duration() const;  // seconds; 0 until loaded
    bool playing() const;     // loaded, asked to play, and not at its end
    bool loaded() const;
    bool failed() const;

private:
    friend class AudioEngine;
    class Listener;
    Voice(DecoderThread& decoder, int rate, const std::string& path, const VoiceOptions& options, VoiceEvents events);

    DecoderThread& decoder_;
    const int rate_;
    std::shared_ptr<Listener> listener_;
    std::shared_ptr<VoiceState> state_;
};

} // namespace lumora::audio
