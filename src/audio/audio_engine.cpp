/*
 * Builds the engine from one shared wake signal, a mixer and a decoder thread, and falls back to
 * MP3 sources when no opener is given. renderComplete splits an offline render into chunks and,
 * before each one, runs decoder passes until no voice is still opening and the mixer has enough
 * frames for the chunk.
 */
#include "audio/audio_engine.hpp"
#include "audio/mp3_source.hpp"

#include <algorithm>

namespace lumora::audio {

namespace {
std::unique_ptr<Source> openMp3(const std::string& path) { return std::make_unique<Mp3Source>(path); }
} // namespace

AudioEngine::AudioEngine(Executor& events, int rate, SourceOpener openSource)
    : mixer_(rate, wake_), decoder_(events, mixer_, wake_, openSource ? std::move(openSource) : SourceOpener(&openMp3)) {}

std::unique_ptr<Voice> AudioEngine::open(const std::string& path, const VoiceOptions& options, VoiceEvents events) {
    return std::unique_ptr<Voice>(new Voice(decoder_, rate(), path, options, std::move(events)));
}

void AudioEngine::renderComplete(float* out, std::size_t frames) {
    constexpr std::size_t kMostAtOnce = 4096;  // well inside a voice's ring
    // Taken before rendering, so any event raised by these chunks shows up as a difference.
    const std::uint64_t raised = mixer_.eventsRaised();
    while (frames > 0) {
        const std::size_t now = std::min(frames, kMostAtOnce);
        while (decoder_.opening() || mixer_.needsData(now)) decoder_.waitPass();
        mixer_.render(out, now);
        out += now * 2;
        frames -= now;
    }
    if (mixer_.eventsRaised() != raised) decoder_.wake();  // to report them without waiting for its next beat
}

} // namespace lumora::audio
