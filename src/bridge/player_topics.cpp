// The JSON states of the player topics.
#include "bridge/player_topics.hpp"

#include <string>

namespace lumora::bridge {
namespace {

// An engaged optional becomes its value and an empty one becomes JSON null, so these fields keep
// their key with a null value instead of being left out.
template <class T> Json orNull(const std::optional<T>& value) { return value ? Json(*value) : Json(nullptr); }

} // namespace

Json trackJson(const playback::Track& track) {
    const playback::TrackSource& s = track.source;
    // The source object always has type, id and itemType. The two optional members below are added
    // only when set, so unlike the orNull fields they are absent rather than null.
    Json source = {{"type", std::string(playback::typeName(s.type))},
                   {"id", s.id},
                   {"itemType", std::string(playback::itemTypeName(s.itemType))}};
    if (s.playlistId) source["playlistId"] = *s.playlistId;
    if (s.itemName) source["itemName"] = *s.itemName;
    return {{"id", track.id},
            {"title", track.title},
            {"artist", track.artist},
            {"duration", track.duration},
            {"source", std::move(source)}};
}

Json playerState(const playback::PlayerEngine* engine) {
    // Without an engine the player topic is a fixed idle object with the same keys as the live
    // one, and its volume is the engine's default, so a view reads one shape either way.
    if (!engine) {
        return {{"engineState", "idle"},     {"engineError", nullptr},
                {"isPlaying", false},        {"isLoading", false},
                {"isPlayingEvent", false},   {"currentTrack", nullptr},
                {"currentKey", nullptr},     {"musicVolume", playback::PlayerEngine::kDefaultMusicVolume},
                {"isMuted", false},          {"shuffle", false},
                {"queueDialogOpen", false},  {"selectedPlaylistId", nullptr},
                {"downloadProgress", nullptr},  {"fromCache", false},
                {"missingFiles", 0}};
    }
    // The current track is read once and used for both currentTrack and currentKey, so the two are
    // either both null or both set.
    const playback::TrackRef current = engine->currentTrack();
    Json progress = nullptr;
    // Stays null while the engine reports no download; otherwise it becomes an object with
    // downloaded and total.
    if (const auto& p = engine->downloadProgress()) progress = {{"downloaded", p->downloaded}, {"total", p->total}};
    return {{"engineState", std::string(playback::engineStateName(engine->engineState()))},
            {"engineError", orNull(engine->engineError())},
            {"isPlaying", engine->isPlaying()},
            {"isLoading", engine->isLoading()},
            {"isPlayingEvent", engine->isPlayingEvent()},
            {"currentTrack", current ? trackJson(*current) : Json(nullptr)},
            {"currentKey", current ? Json(engine->entryKey(current)) : Json(nullptr)},
            {"musicVolume", engine->musicVolume()},
            {"isMuted", engine->isMuted()},
            {"shuffle", engine->shuffle()},
            {"queueDialogOpen", engine->queueDialogOpen()},
            {"selectedPlaylistId", orNull(engine->selectedPlaylistId())},
            {"downloadProgress", std::move(progress)},
            {"fromCache", engine->fromCache()},
            {"missingFiles", engine->missingFiles()}};
}

Json positionState(const playback::PlayerEngine* engine) {
    // Both values are zero without an engine.
    if (!engine) return {{"position", 0.0}, {"duration", 0.0}};
    return {{"position", engine->position()}, {"duration", engine->duration()}};
}

Json playlistsState(const playback::PlayerEngine* engine) {
    Json list = Json::array();
    // Without an engine the playlists key still holds an empty array.
    if (engine)
        for (const auto& p : engine->playlists()) list.push_back({{"id", p.id}, {"name", p.name}});
    return {{"playlists", std::move(list)}};
}

Json queueState(const playback::PlayerEngine* engine) {
    Json entries = Json::array();
    // Without an engine the queue has a null playlistId and no entries.
    if (!engine) return {{"playlistId", nullptr}, {"entries", std::move(entries)}};
    // The entries keep the order that queueItems gives, and each pairs the engine's key with the
    // track's JSON.
    for (const playback::TrackRef& entry : engine->queueItems())
        entries.push_back({{"key", engine->entryKey(entry)}, {"track", trackJson(*entry)}});
    // This is the same selectedPlaylistId that the player topic carries.
    return {{"playlistId", orNull(engine->selectedPlaylistId())}, {"entries", std::move(entries)}};
}

} // namespace lumora::bridge
