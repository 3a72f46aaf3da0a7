// What the demo service serves: customers with their credentials and
// preferences, playlists with their items, and metadata records with the
// audio each one stands for. Read from a JSON document (format in
// demo/README.md); the built-in default and the benchmark catalogues are
// made as such documents too, so every catalogue goes through one reader.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::demo {

using Json = nlohmann::ordered_json;

enum class AudioKind { None, Music, Jingle };

// Everything that decides the bytes of a generated MP3 file.
struct AudioRecipe {
    AudioKind kind = AudioKind::None;
    std::uint64_t seed = 0;
    double seconds = 0.0;
    int rate = 44100;  // of the MP3 file; the synthesiser's own rate is resampled by the encoder
    int channels = 2;  // of the MP3 file; 1 mixes the synthesiser's stereo down

    // The file's name in the data folder; equal recipes share one file.
    std::string fileName() const;
    bool operator==(const AudioRecipe&) const = default;
};

struct MetadataEntry {
    std::string id;  // text form of the identifier
    Json record;     // served by metadata/{id}: the entry without the service's own members
    AudioRecipe audio;
    std::optional<std::string> downloadUrl;  // served instead of the service's own file URL
};

struct PlaylistEntry {
    std::string id;
    Json summary;  // PlaylistSummary: the entry without `items`
    Json items;    // PlaylistItem list, with `playlist_id` and track members filled in
};

struct CustomerEntry {
    std::string id;
    std::string email;
    std::string password;
    Json record;       // Customer: the entry without credentials and preference members
    Json preferences;  // CustomerPreferences
};

class CatalogueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Catalogue {
public:
    // Throws CatalogueError, naming the faulty entry.
    static Catalogue fromJson(const Json& document);
    static Catalogue load(const std::filesystem::path& file);

    const Json& document() const { return document_; }
    const std::vector<CustomerEntry>& customers() const { return customers_; }
    const std::vector<PlaylistEntry>& playlists() const { return playlists_; }
    const std::vector<MetadataEntry>& metadata() const { return metadata_; }

    const CustomerEntry* customerById(std::string_view id) const;
    const CustomerEntry* customerByEmail(std::string_view email) const;  // ignores letter case
    const PlaylistEntry* playlistById(std::string_view id) const;
    const MetadataEntry* metadataById(std::string_view id) const;

    // Every distinct audio file the catalogue needs, in catalogue order.
    std::vector<AudioRecipe> audioRecipes() const;

private:
    Json document_;
    std::vector<CustomerEntry> customers_;
    std::vector<PlaylistEntry> playlists_;
    std::vector<MetadataEntry> metadata_;
    std::map<std::string, std::size_t, std::less<>> customerIndex_, emailIndex_, playlistIndex_, metadataIndex_;
};

// Text form of an identifier: a string as it is, a number in decimal; empty
// for anything else.
std::string idText(const Json& id);

// Replaces every "{api_url}" in the strings of `value` with `apiUrl`.
Json withApiUrl(Json value, std::string_view apiUrl);

// One customer with three playlists (9, 10 and 11 music tracks of 20 to 40 s,
// single items and collections, an event-marked item, a collection without
// `collection_items`, an item of unknown type), four spots of 5 to 8 s, spot
// steps, a day's worth of event settings of every kind and a player
// configuration.
Json defaultCatalogue(const std::string& email, const std::string& password);

// One customer with `playlists` playlists of `tracks` single music tracks
// each (20 to 90 s), `events` spots, one event setting per spot and spot steps.
Json scaledCatalogue(int playlists, int tracks, int events, const std::string& email, const std::string& password);

} // namespace lumora::demo
