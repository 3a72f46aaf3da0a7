/*
 * Builds the typed service records from JSON with the lenient readers, so a missing or mistyped
 * member becomes a default instead of an error. readAll reads a list from an array member through
 * each record's reader. Customer and CustomerPreferences also keep the JSON they came from.
 * LastUpdates converts between its three stamp objects and JSON, and savedPreferencesText adds
 * those stamps to the preferences text to be saved.
 */
#include "service/records.hpp"

namespace lumora::service {

Customer Customer::read(const Json& j) {
    // The whole object is kept with the three fields read from it.
    return {text(j, "id"), text(j, "name"), text(j, "logo"), j};
}

namespace {

// A missing or non-array member gives an empty vector; each element is read whatever its type.
template <class T, class Read> std::vector<T> readAll(const Json& j, std::string_view key, Read read) {
    std::vector<T> out;
    for (const Json& e : array(j, key)) out.push_back(read(e));
    return out;
}

PlaylistSummary readPlaylistSummary(const Json& j) {
    return {text(j, "id"), text(j, "name"), text(j, "updated_at")};
}

EventSummary readEventSummary(const Json& j) { return {text(j, "id"), text(j, "updated_at")}; }

Spot readSpot(const Json& j) {
    // A step without a position is at 0, and one without a type gets -1.
    return {readAll<SpotStep>(j, "steps", [](const Json& s) { return SpotStep{number(s, "position", 0), integer(s, "type", -1)}; })};
}

CollectionTrack readCollectionTrack(const Json& j) {
    return {text(j, "metadata_id"), text(j, "title"), text(j, "artist"), number(j, "duration", 0)};
}

} // namespace

EventSetting EventSetting::read(const Json& j) {
    EventSetting s;
    s.id = text(j, "id");
    s.event_id = text(j, "event_id");
    s.frequency_type = static_cast<int>(integer(j, "frequency_type", 0));
    // interval defaults to 1, while the other numbers default to 0.
    s.interval = integer(j, "interval", 1);
    s.time_interval = number(j, "time_interval", 0);
    s.exact_time = text(j, "exact_time");
    s.start_time = text(j, "start_time");
    s.end_time = text(j, "end_time");
    // valid_days stays unset when absent or not an array, unlike an empty list. Elements that are
    // neither numbers nor numeric text are skipped, and 2.7 becomes 2 through the cast.
    if (const Json* days = member(j, "valid_days"); days && days->is_array()) {
        s.valid_days.emplace();
        for (const Json& d : *days)
            if (const auto n = asNumber(d)) s.valid_days->push_back(static_cast<int>(*n));
    }
    s.valid_from = text(j, "valid_from");
    s.validate_at = text(j, "validate_at");
    s.updated_at = text(j, "updated_at");
    return s;
}

PlayerConfiguration PlayerConfiguration::read(const Json& j) {
    PlayerConfiguration c;
    // Each default is the struct's own initial value, so a missing member leaves it unchanged.
    c.music_volume = integer(j, "music_volume", c.music_volume);
    c.event_volume = integer(j, "event_volume", c.event_volume);
    c.cross_fade = number(j, "cross_fade", c.cross_fade);
    return c;
}

CustomerPreferences CustomerPreferences::read(const Json& j) {
    CustomerPreferences p;
    p.playlists = readAll<PlaylistSummary>(j, "playlists", readPlaylistSummary);
    p.events = readAll<EventSummary>(j, "events", readEventSummary);
    p.events_settings = readAll<EventSetting>(j, "events_settings", EventSetting::read);
    p.spots = readAll<Spot>(j, "spots", readSpot);
    // Configurations that are absent or not an object leave the defaults in place.
    if (const Json* c = member(j, "player_configurations"); c && c->is_object())
        p.player_configurations = PlayerConfiguration::read(*c);
    // raw keeps the object as received; validatePreferences saves its events_settings from here.
    p.raw = j;
    return p;
}

PlaylistItem PlaylistItem::read(const Json& j) {
    PlaylistItem item;
    item.type = integer(j, "type", -1);
    item.item_id = text(j, "item_id");
    item.playlist_id = text(j, "playlist_id");
    item.title = text(j, "title");
    item.artist = text(j, "artist");
    item.duration = number(j, "duration", 0);
    // asDecimalInteger reads 1, "1", " 1x" and 1.5 all as 1, which marks an event. With no
    // media_type, isEvent keeps its default.
    if (const Json* m = member(j, "media_type")) item.isEvent = asDecimalInteger(*m) == 1;
    item.collection_items = readAll<CollectionTrack>(j, "collection_items", readCollectionTrack);
    return item;
}

std::vector<PlaylistItem> PlaylistItem::readList(const Json& j) {
    std::vector<PlaylistItem> out;
    // A body that is not an array gives an empty list.
    if (j.is_array())
        for (const Json& e : j) out.push_back(read(e));
    return out;
}

Metadata Metadata::read(const Json& j) {
    Metadata m;
    m.id = text(j, "id");
    // The title stays unset when absent, null, or of any type other than string or number.
    if (const Json* t = member(j, "title")) m.title = asText(*t);
    m.artist = text(j, "artist");
    m.duration = number(j, "duration", 0);
    return m;
}

MetadataDownload MetadataDownload::read(const Json& j) { return {text(j, "url")}; }

LastUpdates LastUpdates::read(const Json& j) {
    LastUpdates u;
    auto take = [&](std::string_view key, Json& into) {
        // Only an object replaces a default, so a stamp list that is missing or malformed stays
        // empty.
        if (const Json* m = member(j, key); m && m->is_object()) into = *m;
    };
    take("playlists", u.playlists);
    take("events", u.events);
    take("events_settings", u.events_settings);
    return u;
}

Json LastUpdates::toJson() const {
    Json j = Json::object();
    j["playlists"] = playlists;
    j["events"] = events;
    j["events_settings"] = events_settings;
    return j;
}

std::string savedPreferencesText(const Json& preferences, const LastUpdates& stamps) {
    // Preferences that are not an object are saved as just the stamps.
    Json saved = preferences.is_object() ? preferences : Json::object();
    saved.erase("last_updates");  // a member of that name from the service gives way to ours, placed last
    saved["last_updates"] = stamps.toJson();
    return saved.dump();
}

} // namespace lumora::service
