// A deck for logic tests: sounds with scripted lengths whose position follows
// the loop's virtual time while they play, reports delivered later on the
// loop, failures on demand, and a record of every call for assertions.
#pragma once

#include "base/event_loop.hpp"
#include "playback/deck.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumora::fakes {

// What the fake decks find at each path. A path that is not here fails to load.
class FakeMedia {
public:
    struct Sound {
        double duration = 0;                 // seconds
        std::optional<std::string> failure;  // reported instead of loading
        std::int64_t loadMs = 0;             // time from load to loaded
    };

    void add(const std::string& path, double duration, std::int64_t loadMs = 0) {
        sounds_[path] = Sound{duration, std::nullopt, loadMs};
    }
    void addBroken(const std::string& path, const std::string& error = "cannot decode", std::int64_t loadMs = 0) {
        sounds_[path] = Sound{0, error, loadMs};
    }
    const Sound* find(const std::string& path) const {
        const auto it = sounds_.find(path);
        return it == sounds_.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, Sound> sounds_;
};

class FakeDeck final : public playback::Deck {
public:
    struct Call {
        std::string op;  // "load", "play", "pause", "seek", "volume", "mute", "unload"
        double value = 0;  // load: start volume; seek: seconds; volume: level; mute: 1 or 0
        std::string path;  // load only
        std::int64_t atMs = 0;
    };

    FakeDeck(EventLoop& loop, const FakeMedia& media) : loop_(loop), media_(media) {}

    void load(const std::string& path, bool autoplay, double startVolume, playback::DeckCallbacks callbacks) override;
    void play() override;
    void pause() override;
    void seek(double seconds) override;
    double position() const override;
    double duration() const override { return duration_; }
    bool playing() const override { return playing_; }
    void setVolume(double volume) override;
    double volume() const override { return volume_; }
    void setMuted(bool muted) override;
    bool muted() const override { return muted_; }
    void unload() override;

    // The current sound stops with a decoding failure, reported later.
    void failNow(const std::string& error = "decode error");
    // A stalled sound still counts as playing, but its position stands still
    // (what is heard of a starved voice) until the stall ends.
    void setStalled(bool stalled);

    const std::string& path() const { return path_; }  // of the current sound; empty when none
    bool loading() const { return loading_; }
    double audibleLevel() const { return playing_ && !muted_ ? volume_ : 0; }
    const std::vector<Call>& calls() const { return calls_; }
    std::vector<double> volumeCalls() const;  // levels of every setVolume call, in order
    int loadCount() const;

private:
    void record(std::string op, double value = 0, std::string path = {});
    void finishLoad();
    void startPlaying();
    void stop();
    void scheduleEnd();
    // Delivers a report later on the loop, unless the sound was replaced or the deck is gone.
    template <class Fire> void report(Fire fire);

    EventLoop& loop_;
    const FakeMedia& media_;
    std::string path_;
    playback::DeckCallbacks callbacks_;
    std::uint64_t sound_ = 0;  // changes with every load and unload
    bool loading_ = false;
    bool loaded_ = false;
    bool wantPlay_ = false;  // start once loaded
    bool playing_ = false;
    bool stalled_ = false;
    bool muted_ = false;
    double duration_ = 0;
    double volume_ = 1;
    double basePosition_ = 0;    // position when playing last started, or now when not playing
    std::int64_t startedMs_ = 0;  // loop time when playing last started
    Timer loadTimer_;
    Timer endTimer_;
    std::vector<Call> calls_;
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

} // namespace lumora::fakes
