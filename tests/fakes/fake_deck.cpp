// The fake deck: a sound is a length and a clock reading, nothing more.
#include "fakes/fake_deck.hpp"

#include <algorithm>
#include <cmath>

namespace lumora::fakes {

// Each posted report carries a weak reference to alive_ and the sound_ number at posting. A deck
// that was destroyed, or a sound replaced by a later load or unload, makes the report a no-op, so
// an old sound's onLoaded or onEnded never reaches a newer sound's callbacks.
template <class Fire> void FakeDeck::report(Fire fire) {
    loop_.post([this, alive = std::weak_ptr<char>(alive_), sound = sound_, fire] {
        if (alive.expired() || sound != sound_) return;
        // A copy: the callback may load this deck again, which replaces callbacks_.
        const playback::DeckCallbacks callbacks = callbacks_;
        fire(callbacks);
    });
}

void FakeDeck::record(std::string op, double value, std::string path) {
    // atMs is the loop's virtual time, so tests can assert when each call happened.
    calls_.push_back(Call{std::move(op), value, std::move(path), loop_.nowMs()});
}

void FakeDeck::load(const std::string& path, bool autoplay, double startVolume, playback::DeckCallbacks callbacks) {
    record("load", startVolume, path);
    stop();
    // Bumping sound_ first makes every report still queued for the previous sound drop itself.
    ++sound_;
    path_ = path;
    callbacks_ = std::move(callbacks);
    loading_ = true;
    loaded_ = false;
    wantPlay_ = autoplay;
    duration_ = 0;
    basePosition_ = 0;
    // A start volume outside 0..1 leaves the previous volume in place.
    if (startVolume >= 0 && startVolume <= 1) volume_ = startVolume;
    const FakeMedia::Sound* sound = media_.find(path);
    // A path missing from the media loads after 0 ms and then fails in finishLoad.
    loadTimer_ = loop_.after(sound ? sound->loadMs : 0, [this] { finishLoad(); });
}

void FakeDeck::finishLoad() {
    loading_ = false;
    const FakeMedia::Sound* sound = media_.find(path_);
    if (!sound || sound->failure) {
        const std::string error = sound ? *sound->failure : "No such file or directory";
        report([error](const playback::DeckCallbacks& cb) {
            if (cb.onFailed) cb.onFailed(error);
        });
        return;
    }
    loaded_ = true;
    duration_ = sound->duration;
    report([](const playback::DeckCallbacks& cb) {
        if (cb.onLoaded) cb.onLoaded();
    });
    // A play asked for during loading (by autoplay or play()) starts here, with onLoaded posted
    // before onStarted.
    if (wantPlay_) startPlaying();
}

void FakeDeck::play() {
    record("play");
    // While loading, play only notes the wish. A deck that is already playing, or that has nothing
    // loaded, changes nothing beyond the record.
    if (loading_) {
        wantPlay_ = true;
    } else if (loaded_ && !playing_) {
        startPlaying();
    }
}

void FakeDeck::startPlaying() {
    playing_ = true;
    startedMs_ = loop_.nowMs();
    scheduleEnd();
    report([](const playback::DeckCallbacks& cb) {
        if (cb.onStarted) cb.onStarted();
    });
}

void FakeDeck::scheduleEnd() {
    if (stalled_) {
        endTimer_.cancel();  // it ends only once it moves again
        return;
    }
    // The wait rounds up to whole milliseconds: 3.0005 s left gives 3001 ms. A position past the
    // end gives 0, so it ends at once.
    const double remaining = std::max(duration_ - basePosition_, 0.0);
    endTimer_ = loop_.after(static_cast<std::int64_t>(std::ceil(remaining * 1000)), [this] {
        basePosition_ = duration_;
        playing_ = false;
        report([](const playback::DeckCallbacks& cb) {
            if (cb.onEnded) cb.onEnded();
        });
    });
}

void FakeDeck::pause() {
    record("pause");
    wantPlay_ = false;
    if (playing_) {
        // The position is frozen before playing_ clears, because position() reads the clock only
        // while playing.
        basePosition_ = position();
        playing_ = false;
        endTimer_.cancel();
    }
}

void FakeDeck::seek(double seconds) {
    record("seek", seconds);
    // Negative seeks clamp to 0. While not playing, only the stored position moves.
    basePosition_ = std::max(seconds, 0.0);
    if (playing_) {
        startedMs_ = loop_.nowMs();
        scheduleEnd();
    }
}

double FakeDeck::position() const {
    if (!playing_ || stalled_) return basePosition_;
    // With basePosition_ 10, started at 5000 ms and now 7500 ms, this gives 12.5 s, capped at the
    // duration.
    const double played = static_cast<double>(loop_.nowMs() - startedMs_) / 1000.0;
    return std::min(basePosition_ + played, duration_);
}

void FakeDeck::setStalled(bool stalled) {
    if (stalled == stalled_) return;
    // startedMs_ restarts at both edges, so time spent stalled is never counted: stalled at 12 s
    // for 4 s, the sound resumes from 12 s.
    if (stalled) basePosition_ = position();
    stalled_ = stalled;
    startedMs_ = loop_.nowMs();
    if (playing_) scheduleEnd();
}

void FakeDeck::setVolume(double volume) {
    record("volume", volume);
    if (volume >= 0 && volume <= 1) volume_ = volume;
}

void FakeDeck::setMuted(bool muted) {
    record("mute", muted ? 1 : 0);
    muted_ = muted;
}

void FakeDeck::unload() {
    record("unload");
    stop();
    ++sound_;
    path_.clear();
    loading_ = false;
    loaded_ = false;
    wantPlay_ = false;
    duration_ = 0;
    basePosition_ = 0;
}

void FakeDeck::failNow(const std::string& error) {
    // sound_ is not bumped here, so the failure reaches the current sound's callbacks.
    if (playing_) basePosition_ = position();
    stop();
    loading_ = false;
    loaded_ = false;
    wantPlay_ = false;
    report([error](const playback::DeckCallbacks& cb) {
        if (cb.onFailed) cb.onFailed(error);
    });
}

void FakeDeck::stop() {
    playing_ = false;
    loadTimer_.cancel();
    endTimer_.cancel();
}

std::vector<double> FakeDeck::volumeCalls() const {
    std::vector<double> levels;
    for (const Call& call : calls_)
        if (call.op == "volume") levels.push_back(call.value);
    return levels;
}

int FakeDeck::loadCount() const {
    // Counts every load call, including ones whose sound failed or was replaced.
    return static_cast<int>(std::count_if(calls_.begin(), calls_.end(), [](const Call& c) { return c.op == "load"; }));
}

} // namespace lumora::fakes
