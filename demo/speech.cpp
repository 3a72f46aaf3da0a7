/*
 * Renders Portuguese text to mono 16-bit PCM with espeak-ng in synchronous mode. One
 * function-local Engine initialises the library on first use and registers collect, which appends
 * each block of samples to the vector gSink points at. speakPortuguese holds the engine's mutex
 * for the whole render and points gSink at its own Pcm only meanwhile, so blocks never land in
 * another call's samples.
 */
#include "speech.hpp"

#include <espeak-ng/speak_lib.h>

#include <mutex>
#include <stdexcept>

namespace lumora::demo {

namespace {

std::vector<std::int16_t>* gSink = nullptr;  // guarded by Engine::mutex

// Returning 0 lets espeak-ng go on synthesising. gSink is null outside a call of speakPortuguese,
// and blocks arriving then are dropped.
int collect(short* wave, int count, espeak_EVENT*) {
    if (wave && count > 0 && gSink) gSink->insert(gSink->end(), wave, wave + count);
    return 0;
}

// Started once on first use; terminated at exit so leak checkers stay quiet.
struct Engine {
    std::mutex mutex;
    int rate = 0;
    Engine() {
        rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
        if (rate <= 0) return;
        espeak_SetSynthCallback(collect);
        // Falls back to the "pt" voice; with neither voice, a rate of -1 makes every call throw.
        if (espeak_SetVoiceByName("pt-br") != EE_OK && espeak_SetVoiceByName("pt") != EE_OK) rate = -1;
        espeak_SetParameter(espeakRATE, 155, 0);
    }
    ~Engine() {
        if (rate > 0) espeak_Terminate();
    }
};

Engine& engine() {
    static Engine e;
    return e;
}

} // namespace

Pcm speakPortuguese(const std::vector<std::string>& chunks) {
    Engine& e = engine();
    std::lock_guard lock(e.mutex);
    if (e.rate <= 0) throw std::runtime_error("espeak-ng could not start (voice data missing?)");
    Pcm pcm;
    pcm.rate = e.rate;
    pcm.channels = 1;
    // 0.3 s of silence between chunks: 6615 samples at 22,050 Hz.
    const std::size_t pause = std::size_t(e.rate) * 3 / 10;
    gSink = &pcm.samples;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i > 0) pcm.samples.insert(pcm.samples.end(), pause, 0);
        const std::string& text = chunks[i];
        espeak_ERROR status =
            espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
        if (status != EE_OK) {
            // Cleared before throwing, so gSink never points at the local Pcm once it is gone.
            gSink = nullptr;
            throw std::runtime_error("espeak-ng could not speak the text");
        }
    }
    // Waits for synthesis to end before the sink is released.
    espeak_Synchronize();
    gSink = nullptr;
    // A little silence at both ends, so a player's fades never cut a syllable.
    pcm.samples.insert(pcm.samples.begin(), std::size_t(e.rate) / 10, 0);
    pcm.samples.insert(pcm.samples.end(), std::size_t(e.rate) / 5, 0);
    return pcm;
}

} // namespace lumora::demo
