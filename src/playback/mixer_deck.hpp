// A Deck on a voice of the native mixer: each load opens a new voice and drops
// the old one (faded out), so callbacks of an older sound never arrive. The
// deck keeps its volume and mute across loads; every callback runs later on the
// engine's logic loop. Given loudness trims, each load plays its file with the
// trim known at that moment, beneath the volume.
#pragma once

#include "audio/audio_engine.hpp"
#include "playback/deck.hpp"
#include "playback/loudness_trims.hpp"

#include <memory>

namespace lumora::playback {

class MixerDeck final : public Deck {
public:
    // The engine and the trims must outlive the deck.
    explicit MixerDeck(audio::AudioEngine& engine, const LoudnessTrims* trims = nullptr) : engine_(engine), trims_(trims) {}

    void load(const std::string& path, bool autoplay, double startVolume, DeckCallbacks callbacks) override;
    void play() override;
    void pause() override;
    void seek(double seconds) override;
    double position() const override;
    double duration() const override;
    bool playing() const override;
    void setVolume(double volume) override;
    double volume() const override { return volume_; }
    void setMuted(bool muted) override;
    bool muted() const override { return muted_; }
    void unload() override;

private:
    audio::AudioEngine& engine_;
    const LoudnessTrims* const trims_;
    std::unique_ptr<audio::Voice> voice_;
    double volume_ = 1;
    bool muted_ = false;
};

} // namespace lumora::playback
