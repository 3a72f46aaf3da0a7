// The native audio engine: MP3 files decoded by libmpg123, resampled to the
// output rate with libsoxr, and mixed in float, any number of voices at once.
//
// Threads. The logic thread opens voices and sends them requests (atomics); the
// decoder's opener thread opens files and seeks; its refill thread fills each
// voice's ring about a second ahead and posts the events (loaded, failed,
// started, ended) to the logic executor; the output's thread (the audio
// callback, or whoever pulls an offline output) calls render(), which never
// allocates, locks, decodes or touches the disk.
// Outputs must be destroyed before the engine, and voices too.
#pragma once

#include "audio/decoder_thread.hpp"
#include "audio/mixer.hpp"
#include "audio/source.hpp"
#include "audio/voice.hpp"
#include "audio/wake_signal.hpp"
#include "base/executor.hpp"

#include <cstddef>
#include <memory>
#include <string>

namespace lumora::audio {

class AudioEngine {
public:
    // `events` is the logic loop; `rate` the output's frames per second;
    // `openSource` opens a voice's file (by default as an MP3).
    AudioEngine(Executor& events, int rate, SourceOpener openSource = {});
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    int rate() const noexcept { return mixer_.rate(); }

    // Logic thread. The file is opened on the decoder thread; onLoaded or
    // onFailed follows.
    std::unique_ptr<Voice> open(const std::string& path, const VoiceOptions& options, VoiceEvents events);

    // The audio thread: the next `frames` stereo frames of the mix. Real-time safe.
    void render(float* out, std::size_t frames) noexcept { mixer_.render(out, frames); }
    // For an offline output (which may wait): waits until every voice that is to
    // sound has been opened and decoded far enough, then renders. The result is
    // then the same on every run.
    void renderComplete(float* out, std::size_t frames);
    // Logic thread, for drivers of virtual time: every open and every event so
    // far has been delivered to the logic loop.
    bool settled() const noexcept { return decoder_.settled(); }
    // Any thread: what the real-time path went through so far.
    Mixer::Stats stats() const noexcept { return mixer_.stats(); }

private:
    WakeSignal wake_;
    Mixer mixer_;
    DecoderThread decoder_;
};

} // namespace lumora::audio
