// One entry of the rotation, of a playlist's queue or of an interruption, with
// where it came from, and the stretch of the rotation that one playlist
// contributed. A Track holds no file location: its file is looked up by its
// download key, so one list of tracks serves before and after the downloads.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::playback {

struct TrackSource {
    enum class Type { Playlist, Collection, Individual };
    enum class ItemType { Music, Event, Collection };

    Type type = Type::Playlist;
    // Playlist: the playlist; Collection: the collection item; Individual: the track's own id.
    std::string id;
    std::optional<std::string> playlistId;  // collection tracks only
    ItemType itemType = ItemType::Music;
    // The item's title; for a collection track the collection's name, by which
    // tracks are grouped for shuffling. Absent for individual entries.
    std::optional<std::string> itemName;
    // Collection tracks only: the track's number within its collection, which
    // the rotation builder rewrites with its layer, and the collection's size.
    std::optional<int> itemTrackIndex;
    std::optional<int> totalItemTracks;
};

// The names used wherever a source is shown or sent: "playlist", "collection",
// "individual"; "music", "event", "collection".
constexpr std::string_view typeName(TrackSource::Type type) {
    switch (type) {
    case TrackSource::Type::Playlist: return "playlist";
    case TrackSource::Type::Collection: return "collection";
    case TrackSource::Type::Individual: return "individual";
    }
    return "";
}
constexpr std::string_view itemTypeName(TrackSource::ItemType type) {
    switch (type) {
    case TrackSource::ItemType::Music: return "music";
    case TrackSource::ItemType::Event: return "event";
    case TrackSource::ItemType::Collection: return "collection";
    }
    return "";
}

struct Track {
    std::string id;  // the metadata identifier of the audio file
    std::string title;
    std::string artist;
    double duration = 0;  // seconds, as the service says
    TrackSource source;

    bool isEvent() const { return source.itemType == TrackSource::ItemType::Event; }
};

// Rotation entries are shared: within one playlist's part every occurrence of an
// event is the same object, so an entry's identity tells its occurrences apart
// from those of another part.
using TrackRef = std::shared_ptr<const Track>;
using Rotation = std::vector<TrackRef>;

struct PlaylistSegment {
    std::string playlistId;
    std::size_t startIndex = 0;
    std::size_t endIndex = 0;  // one past the last entry; equal to startIndex when empty
};

} // namespace lumora::playback
