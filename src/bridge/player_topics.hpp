// The player engine's outputs as the views receive them, one JSON state per
// topic: `player` (flags, current entry, volumes, selection, download
// progress, whether it plays from the saved load, files missing), `position`
// (alone, as it moves four times a second), `playlists` and `queue` (rarely).
// Without an engine each topic holds its idle state.
#pragma once

#include "playback/player_engine.hpp"
#include "playback/track.hpp"

#include <nlohmann/json.hpp>

namespace lumora::bridge {

using Json = nlohmann::json;

// {"id","title","artist","duration","source":{"type","id","playlistId"?,"itemType","itemName"?}}
Json trackJson(const playback::Track& track);

// Each takes the engine, or null when there is none.
Json playerState(const playback::PlayerEngine* engine);
Json positionState(const playback::PlayerEngine* engine);
Json playlistsState(const playback::PlayerEngine* engine);
Json queueState(const playback::PlayerEngine* engine);

} // namespace lumora::bridge
