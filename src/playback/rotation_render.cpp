#include "playback/rotation_render.hpp"
#include "audio/audio_engine.hpp"
#include "audio/offline_output.hpp"
#include "base/event_loop.hpp"
#include "playback/crossfade_player.hpp"
#include "playback/mixer_deck.hpp"

#include <optional>

namespace lumora::playback {
namespace {

constexpr std::int64_t kStepMs = 10;          // as often as a device would ask for sound
constexpr std::int64_t kGiveUpSilentMs = 5000;  // nothing plays nor loads this long: nothing can

Task<std::optional<std::string>> fileAt(const std::vector<std::string>* files, int index) {
    co_return files->at(static_cast<std::size_t>(index));
}

} // namespace

bool renderRotation(const RotationRender& render) {
    ManualLoop loop;
    audio::AudioEngine engine(loop, render.rate);
    audio::OfflineOutput output(engine);
    bool finished = false;

    CrossfadePlayer player(loop, [&engine] { return std::make_unique<MixerDeck>(engine); });
    player.setGetUrl([files = &render.files](int index) { return fileAt(files, index); });
    player.setCrossFadeSeconds(render.crossFadeSeconds);
    player.setOnQueueEnd([&finished] { finished = true; });
    player.setTotalTracks(static_cast<int>(render.files.size()));

    const std::size_t stepFrames = static_cast<std::size_t>(render.rate) * kStepMs / 1000;
    std::vector<float> block(stepFrames * 2);
    std::int64_t silentMs = 0;
    while (!finished && silentMs < kGiveUpSilentMs) {
        // Everything the decoder had to tell reaches the player before time moves.
        loop.waitUntil([&engine] { return engine.settled(); });
        output.pull(block.data(), stepFrames);
        render.sink(block.data(), stepFrames);
        loop.advance(kStepMs);
        const auto now = player.outputs();
        silentMs = now.isPlaying || now.isLoading ? 0 : silentMs + kStepMs;
    }
    return finished;
}

} // namespace lumora::playback
