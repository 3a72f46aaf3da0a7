// Callings: a short text that the service turns into speech, downloaded into
// the folder "calls" and handed to the player engine, which plays it at once
// over the paused music. One announcement runs at a time; a second one waits
// for the first to end.
#pragma once

#include "base/task.hpp"
#include "playback/player_backend.hpp"

#include <functional>
#include <list>
#include <memory>
#include <string>

namespace lumora::playback {

class Callings {
public:
    // Receives the stored file's path once it is downloaded; returns once queued.
    using PlayCalling = std::function<void(const std::string& path)>;

    Callings(PlayerBackend& backend, PlayCalling playCalling);

    // Creates the calling for the trimmed text, downloads it and hands it over.
    // A text of blanks does nothing. Fails with the message the dialog shows.
    // Every announcement must end or be destroyed before this object.
    Task<void> announce(std::string text);

private:
    class Turn;
    Task<void> run(std::string text);

    PlayerBackend& backend_;
    PlayCalling playCalling_;
    bool busy_ = false;          // an announcement holds the turn
    std::list<Turn*> waiting_;   // announcements waiting for it, oldest first
};

} // namespace lumora::playback
