// What the engine was playing, kept in a small file so that a restart goes on
// where it was: the rotation's order as stable identities of its entries, the
// current entry and its position, whether the operator had paused, and the
// music volume, mute and shuffle. The file is written whole (never half) and
// read through the bounded reader; a file that cannot be trusted counts as none.
#pragma once

#include "base/clock.hpp"
#include "playback/rotation.hpp"
#include "playback/track.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::playback {

// Names one rotation entry across a restart: its kind ("music", "event",
// "collection"), the item it came from, and its download key.
struct EntryIdentity {
    std::string kind;
    std::string item;
    std::string key;
    bool operator==(const EntryIdentity&) const = default;
};
EntryIdentity identityOf(const Track& track);

struct SavedSegment {
    std::string playlistId;
    std::vector<EntryIdentity> entries;
    bool operator==(const SavedSegment&) const = default;
};

struct PlayingState {
    static constexpr int kVersion = 1;
    std::string customerId;
    std::int64_t savedAtMs = 0;  // wall time, ms since the epoch
    std::vector<std::string> playlistOrder;
    std::vector<SavedSegment> rotation;
    std::size_t currentIndex = 0;  // over the whole rotation
    EntryIdentity current;
    double position = 0;  // seconds into the current entry
    bool paused = false;  // by the operator
    double musicVolume = 0;
    bool muted = false;
    bool shuffle = false;
    bool operator==(const PlayingState&) const = default;
};

// A restart older than this plays the rotation afresh.
inline constexpr std::chrono::hours kPlayingStateLifetime{24};
// Far beyond the rotation of any real catalogue.
inline constexpr std::size_t kPlayingStateMaxBytes = 8 * 1024 * 1024;

std::string playingStateJson(const PlayingState& state);
// The state in `path` when it is the given customer's and younger than the
// lifetime; none otherwise. A file that is damaged, too big or of another
// version is none with a warning; no file is none quietly.
std::optional<PlayingState> readPlayingState(const std::filesystem::path& path, std::string_view customerId,
                                             WallTime now);
// Written atomically, its folder made if need be. A failure is a warning:
// playing goes on regardless.
void writePlayingState(const std::filesystem::path& path, const PlayingState& state);

// The saved rotation put back together from the entries of a rotation built
// from today's catalogue (any order) and today's events: each saved entry takes
// an entry of the same identity from the same playlist's part (an event the
// part did not draw this time is made once for it); saved entries no longer
// there are left out. None when the saved current entry is not there.
struct RestoredRotation {
    BuiltRotation built;
    std::size_t currentIndex = 0;
};
std::optional<RestoredRotation> restoreRotation(const PlayingState& state, const BuiltRotation& fresh,
                                                const std::vector<Track>& events);

} // namespace lumora::playback
