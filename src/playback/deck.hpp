// One sound on one player: the only audio operations the crossfade player and
// the interruption player use, so that they can be tested on a fake.
#pragma once

#include <functional>
#include <string>

namespace lumora::playback {

// Every callback runs later on the logic loop, never inside the call that caused
// it, and may call the deck again (a new load included).
struct DeckCallbacks {
    std::function<void()> onLoaded;   // duration() is known from here on
    std::function<void()> onStarted;  // the sound began to play (after load with autoplay, or play)
    std::function<void()> onEnded;    // the sound played to its end
    std::function<void(const std::string& error)> onFailed;  // the file could not be opened or decoded
};

class Deck {
public:
    virtual ~Deck() = default;

    // Drops and stops the current sound and prepares the file at `path` (an
    // absolute path of a local MP3). With autoplay the sound starts once loaded.
    virtual void load(const std::string& path, bool autoplay, double startVolume, DeckCallbacks callbacks) = 0;
    // From the current position; nothing if already playing. While the sound is
    // still loading: it starts once loaded.
    virtual void play() = 0;
    // Keeps the position. While the sound is still loading: it does not start
    // once loaded, even with autoplay.
    virtual void pause() = 0;
    // Moves the position; a playing sound goes on from there; at or past the end it ends.
    virtual void seek(double seconds) = 0;
    virtual double position() const = 0;  // seconds
    virtual double duration() const = 0;  // seconds; 0 until loaded
    virtual bool playing() const = 0;     // false after pause and after the end
    // 0..1; a value outside is ignored. Calls made while loading apply once loaded.
    virtual void setVolume(double volume) = 0;
    virtual double volume() const = 0;
    virtual void setMuted(bool muted) = 0;  // silences without changing the volume
    virtual bool muted() const = 0;
    virtual void unload() = 0;  // frees the sound
};

} // namespace lumora::playback
