/*
 * Forwards each Deck call to the current voice when there is one. The deck keeps the volume and
 * mute itself, so the next load opens its voice with them. Without a voice, every query answers 0
 * or false.
 */
#include "playback/mixer_deck.hpp"

#include <algorithm>

namespace lumora::playback {

void MixerDeck::load(const std::string& path, bool autoplay, double startVolume, DeckCallbacks callbacks) {
    // The old voice goes before the new one opens, so its callbacks stop first.
    voice_.reset();
    volume_ = std::clamp(startVolume, 0.0, 1.0);
    audio::VoiceEvents events;
    // The voice reports a value with its load, which the Deck callback has no place for, so it is
    // dropped.
    events.onLoaded = [fn = std::move(callbacks.onLoaded)](double) {
        if (fn) fn();
    };
    events.onStarted = std::move(callbacks.onStarted);
    events.onEnded = std::move(callbacks.onEnded);
    events.onFailed = std::move(callbacks.onFailed);
    // A file without trims, or not measured yet, plays at gain 1.
    const double trim = trims_ ? trims_->trimOf(path).value_or(1.0) : 1.0;
    voice_ = engine_.open(path, {.autoplay = autoplay, .gain = volume_, .muted = muted_, .trim = trim}, std::move(events));
}

void MixerDeck::play() {
    if (voice_) voice_->play();
}

void MixerDeck::pause() {
    if (voice_) voice_->pause();
}

void MixerDeck::seek(double seconds) {
    if (voice_) voice_->seek(seconds);
}

double MixerDeck::position() const { return voice_ ? voice_->position() : 0; }

double MixerDeck::duration() const { return voice_ ? voice_->duration() : 0; }

bool MixerDeck::playing() const { return voice_ && voice_->playing(); }

void MixerDeck::setVolume(double volume) {
    if (!(volume >= 0 && volume <= 1)) return;  // NaN too
    volume_ = volume;
    if (voice_) voice_->setGain(volume);
}

void MixerDeck::setMuted(bool muted) {
    muted_ = muted;
    if (voice_) voice_->setMuted(muted);
}

void MixerDeck::unload() { voice_.reset(); }

} // namespace lumora::playback
