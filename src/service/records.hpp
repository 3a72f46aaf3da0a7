// The records the backend service sends, read leniently: absent, null or
// mistyped members take their defaults, and no record is ever rejected.
// Identifiers are kept as text whether they arrive as strings or numbers.
// Records that are stored whole also keep the JSON they were read from.
#pragma once

#include "service/json_read.hpp"

#include <optional>
#include <string>
#include <vector>

namespace lumora::service {

enum class PlaylistItemType { COLLECTION = 0, METADATA = 1 };
enum class FrequencyType { BETWEEN_SONGS = 0, TIME_BASED = 1, END_OF_SONG = 2 };

struct Customer {
    std::string id;
    std::string name;
    std::string logo;  // image URL, possibly empty
    Json raw;          // as received, for storing whole

    static Customer read(const Json& j);
};

struct PlaylistSummary {
    std::string id;
    std::string name;
    std::string updated_at;
};

struct EventSummary {
    std::string id;
    std::string updated_at;
};

struct EventSetting {
    std::string id;
    std::string event_id;
    int frequency_type = 0;     // a FrequencyType value, or whatever number arrived
    long long interval = 1;     // plays per firing; below 1 counts as 1
    double time_interval = 0;   // least seconds between firings, fractions kept; 0 or less: none
    std::string exact_time;
    std::string start_time;
    std::string end_time;
    std::optional<std::vector<int>> valid_days;  // none: every day; empty: no day
    std::string valid_from;
    std::string validate_at;
    std::string updated_at;

    static EventSetting read(const Json& j);
};

struct SpotStep {
    double position = 0;
    long long type = -1;  // 0: a music slot; anything else, absent included: an event slot
};

struct Spot {
    std::vector<SpotStep> steps;
};

struct PlayerConfiguration {
    long long music_volume = 80;  // percent
    long long event_volume = 40;  // percent
    double cross_fade = 10;       // seconds; 0 means no crossfade

    static PlayerConfiguration read(const Json& j);
};

struct CustomerPreferences {
    std::vector<PlaylistSummary> playlists;
    std::vector<EventSummary> events;
    std::vector<EventSetting> events_settings;
    std::vector<Spot> spots;
    std::optional<PlayerConfiguration> player_configurations;  // none unless the record holds one
    Json raw;  // as received, for storing whole

    static CustomerPreferences read(const Json& j);
};

struct CollectionTrack {
    std::string metadata_id;
    std::string title;
    std::string artist;
    double duration = 0;
};

struct PlaylistItem {
    long long type = -1;  // a PlaylistItemType value, or whatever number arrived
    std::string item_id;
    std::string playlist_id;
    std::string title;
    std::string artist;
    double duration = 0;
    bool isEvent = false;  // media_type read as a decimal integer is 1 (from a number or a text)
    std::vector<CollectionTrack> collection_items;

    static PlaylistItem read(const Json& j);
    static std::vector<PlaylistItem> readList(const Json& j);
};

struct Metadata {
    std::string id;
    std::optional<std::string> title;  // absent: callers name it themselves
    std::string artist;
    double duration = 0;

    static Metadata read(const Json& j);
};

struct MetadataDownload {
    std::string url;  // empty: the item cannot be downloaded

    static MetadataDownload read(const Json& j);
};

// Stamps of the last login: identifier -> updated_at, one object per kind.
struct LastUpdates {
    Json playlists = Json::object();
    Json events = Json::object();
    Json events_settings = Json::object();

    // Members missing (or not objects) read as empty objects.
    static LastUpdates read(const Json& j);
    Json toJson() const;
};

// The saved preferences text: the preferences as received, member order kept,
// followed by last_updates.
std::string savedPreferencesText(const Json& preferences, const LastUpdates& stamps);

} // namespace lumora::service
