#include "playback/rotation_render.hpp"
#include "audio/audio_engine.hpp"
#include "audio/audio_error.hpp"
#include "audio/offline_output.hpp"
#include "audio/sdl_output.hpp"
#include "base/event_loop.hpp"
#include "playback/crossfade_player.hpp"
#include "playback/mixer_deck.hpp"

#include <cmath>
#include <optional>

namespace lumora::playback {
namespace {

constexpr std::int64_t kStepMs = 10;            // as often as a device would ask for sound
constexpr std::int64_t kGiveUpSilentMs = 5000;  // nothing plays nor loads this long: nothing can
constexpr std::int64_t kLookMs = 100;           // how often the real-time run looks for that

Task<std::optional<std::string>> fileAt(const std::vector<std::string>* files, int index) {
    co_return files->at(static_cast<std::size_t>(index));
}

// The rotation on the crossfade player with mixer decks of `engine`; both ways
// of playing it drive time around this.
class RotationPlayer {
public:
    RotationPlayer(EventLoop& loop, audio::AudioEngine& engine, const RotationRender& render)
        : loop_(loop), lastSoundMs_(loop.nowMs()),
          player_(loop, [&engine] { return std::make_unique<MixerDeck>(engine); }) {
        player_.setGetUrl([files = &render.files](int index) { return fileAt(files, index); });
        player_.setCrossFadeSeconds(render.crossFadeSeconds);
        player_.setOnQueueEnd([this] { ended_ = true; });
        player_.setTotalTracks(static_cast<int>(render.files.size()));
    }

    bool ended() const { return ended_; }
    // Asked as time moves on: whether nothing has played nor loaded for so long
    // that nothing in the rotation can.
    bool givenUp() {
        const auto now = player_.outputs();
        if (now.isPlaying || now.isLoading) lastSoundMs_ = loop_.nowMs();
        return loop_.nowMs() - lastSoundMs_ >= kGiveUpSilentMs;
    }

private:
    EventLoop& loop_;
    bool ended_ = false;
    std::int64_t lastSoundMs_;
    CrossfadePlayer player_;
};

} // namespace

bool renderRotation(const RotationRender& render) {
    ManualLoop loop;
    audio::AudioEngine engine(loop, render.rate);
    audio::OfflineOutput output(engine);
    RotationPlayer rotation(loop, engine, render);

    const std::size_t stepFrames = static_cast<std::size_t>(render.rate) * kStepMs / 1000;
    std::vector<float> block(stepFrames * 2);
    while (!rotation.ended() && !rotation.givenUp()) {
        // Everything the decoder had to tell reaches the player before time moves.
        loop.waitUntil([&engine] { return engine.settled(); });
        output.pull(block.data(), stepFrames);
        render.sink(block.data(), stepFrames);
        loop.advance(kStepMs);
    }
    return rotation.ended();
}

RealtimeResult playRotation(const RotationRender& render, double limitSeconds) {
    RunLoop loop;
    audio::AudioEngine engine(loop, render.rate);
    audio::SdlOutput output(engine);
    if (!output.isOpen()) throw audio::AudioError("the sound device cannot be opened");
    const std::int64_t startMs = loop.nowMs();
    RealtimeResult result;
    {
        RotationPlayer rotation(loop, engine, render);
        const Timer look = loop.every(kLookMs, [&] { result.playable = !rotation.givenUp(); });
        const std::int64_t limitMs = limitSeconds > 0 ? std::llround(limitSeconds * 1000) : -1;
        loop.runUntil([&] { return rotation.ended() || !result.playable; }, limitMs);
        result.ended = rotation.ended();
    }
    result.seconds = static_cast<double>(loop.nowMs() - startMs) / 1000.0;
    result.stats = engine.stats();
    return result;
}

} // namespace lumora::playback
