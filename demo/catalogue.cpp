/*
 * Builds a catalogue of customers, playlists and track metadata from a JSON document, checking
 * each entry and failing with a CatalogueError that says where. It also derives an audio recipe
 * per track, whose MP3 file name identifies it. fromJson reads the customers' event ids, then
 * metadata, then playlists, then customers, because each later stage looks up what an earlier one
 * indexed: metadata fills playlist items, and playlists and metadata fill each customer's
 * preferences. Lookups go through maps from id, or lower-cased e-mail, to a position in the entry
 * vectors. The second half builds two demo documents from a seeded generator, so the same
 * arguments always give the same document.
 */
#include "catalogue.hpp"

#include "synth.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace lumora::demo {

namespace {

// Bump when the synthesiser or the encoder settings change, so that cached
// files of the old generator are not served as the new one's.
constexpr int kGeneratorVersion = 1;

// Upper bound, in seconds, for a generated track's duration, checked in fromJson.
constexpr double kMaxSeconds = 3600.0;

// Lowers each byte on its own, so letters beyond ASCII keep their case. Customer e-mails are both
// indexed and looked up through this form.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw CatalogueError(where + ": " + what);
}

// An id may be a string or an integer, which idText turns into text. An empty string, a float, a
// boolean or null all give empty text and fail.
std::string requireId(const Json& entry, const std::string& where) {
    auto it = entry.find("id");
    if (it == entry.end()) fail(where, "\"id\" is missing");
    std::string id = idText(*it);
    if (id.empty()) fail(where, "\"id\" must be a non-empty string or a whole number");
    return id;
}

std::string requireText(const Json& entry, const char* key, const std::string& where) {
    // The member must be present, be a string and not be empty.
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string() || it->get<std::string>().empty())
        fail(where, std::string("\"") + key + "\" must be a non-empty string");
    return it->get<std::string>();
}

const Json& listMember(const Json& document, const char* key) {
    // A missing list reads as empty, so a document without, say, "playlists" is still valid. The
    // static empty array lets a reference be returned in that case.
    static const Json empty = Json::array();
    auto it = document.find(key);
    if (it == document.end()) return empty;
    if (!it->is_array()) fail(key, "must be a list");
    return *it;
}

// A media_type of 1 or "1" marks an event.
bool marksEvent(const Json& record) {
    // Absent, or any other value such as 0, 2, "0" or true, counts as not an event.
    auto it = record.find("media_type");
    if (it == record.end()) return false;
    if (it->is_number_integer()) return it->get<long long>() == 1;
    if (it->is_number_float()) return it->get<double>() == 1.0;
    if (it->is_string()) return it->get<std::string>() == "1";
    return false;
}

// The rates an MP3 file can have (MPEG-1, 2 and 2.5).
bool isMp3Rate(long long rate) {
    // A rate outside these nine fails the "rate" check in fromJson.
    constexpr long long kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    return std::find(std::begin(kRates), std::end(kRates), rate) != std::end(kRates);
}

// Copies every member of object except the listed keys into a new object. fromJson uses it to
// strip generator and credential members from the records it keeps.
Json without(const Json& object, std::initializer_list<const char*> keys) {
    Json out = Json::object();
    for (auto it = object.begin(); it != object.end(); ++it)
        if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return it.key() == k; }))
            out[it.key()] = it.value();
    return out;
}

// Copies the track members that `item` lacks from the metadata record.
void fillFrom(Json& item, const MetadataEntry* meta, std::initializer_list<const char*> keys) {
    // A null record, meaning an unknown id, leaves the item as it is. Members the item already has
    // are never overwritten.
    if (!meta) return;
    for (const char* key : keys)
        if (!item.contains(key) && meta->record.contains(key)) item[key] = meta->record[key];
}

} // namespace

// Every input that shapes the audio is in the name: kind, generator version, seed as 16 hex digits
// (42 gives 000000000000002a), and duration as a rounded count of samples at kSynthRate. A rate
// suffix is added unless the rate is kSynthRate, and "-mono" unless there are two channels.
// audioRecipes and AudioStore treat equal names as one file.
std::string AudioRecipe::fileName() const {
    const char* name = kind == AudioKind::Music ? "music" : kind == AudioKind::Jingle ? "jingle" : "none";
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s-v%d-%016llx-%lld", name, kGeneratorVersion, (unsigned long long)seed,
                  (long long)std::llround(seconds * kSynthRate));
    // Files at the synthesiser's rate keep the names they always had.
    return std::string(buf) + (rate == kSynthRate ? "" : "-" + std::to_string(rate) + "hz") +
           (channels == 2 ? "" : "-mono") + ".mp3";
}

std::string idText(const Json& id) {
    if (id.is_string()) return id.get<std::string>();
    // Integers are written by dump, so 11 becomes "11". This is how numeric ids in the document
    // match the string lookups.
    if (id.is_number_integer()) return id.dump();
    return {};
}

Json withApiUrl(Json value, std::string_view apiUrl) {
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        static const std::string marker = "{api_url}";
        // The search resumes after the inserted text, so an apiUrl that itself contains the marker
        // is not expanded again. Example with apiUrl "A": "{api_url}/files/logo.svg" becomes
        // "A/files/logo.svg".
        for (auto pos = text.find(marker); pos != std::string::npos; pos = text.find(marker, pos + apiUrl.size()))
            text.replace(pos, marker.size(), apiUrl);
        return text;
    }
    if (value.is_structured())
        for (auto& child : value) child = withApiUrl(std::move(child), apiUrl);
    return value;
}

Catalogue Catalogue::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw CatalogueError("cannot read the catalogue " + file.string());
    std::stringstream text;
    text << in.rdbuf();
    // Parsing with exceptions turned off yields a discarded value on bad JSON, which becomes a
    // CatalogueError on the next line.
    Json document = Json::parse(text.str(), nullptr, false);
    if (document.is_discarded()) throw CatalogueError(file.string() + ": not valid JSON");
    return fromJson(document);
}

Catalogue Catalogue::fromJson(const Json& document) {
    if (!document.is_object()) throw CatalogueError("the catalogue must be a JSON object");
    Catalogue c;
    c.document_ = document;

    // Events named by a customer get jingles by default, like event-marked items.
    std::set<std::string> eventIds;
    // This pass only gathers ids and skips malformed customers, which the customer stage below
    // checks. It must come before the metadata stage, so that an event named only by a customer
    // defaults to a jingle.
    for (const auto& customer : listMember(document, "customers"))
        if (customer.is_object() && customer.contains("events") && customer["events"].is_array())
            for (const auto& e : customer["events"]) eventIds.insert(idText(e));

    const Json& metadata = listMember(document, "metadata");
    for (std::size_t i = 0; i < metadata.size(); ++i) {
        const Json& m = metadata[i];
        std::string where = "metadata[" + std::to_string(i) + "]";
        if (!m.is_object()) fail(where, "must be an object");
        MetadataEntry entry;
        entry.id = requireId(m, where);
        where += " (" + entry.id + ")";
        // A repeated id fails rather than replacing the first entry.
        if (c.metadataIndex_.count(entry.id)) fail(where, "the id is used twice");
        // The kept record drops the members that only steer generation or download.
        entry.record = without(m, {"audio", "seed", "download_url", "rate", "channels"});

        std::string kind = m.value("audio", std::string());
        if (m.contains("audio") && !m["audio"].is_string()) fail(where, "\"audio\" must be \"music\", \"jingle\" or \"none\"");
        // With no "audio" member, an entry marked as an event or listed in any customer's "events"
        // becomes a jingle, and everything else music.
        if (kind.empty()) kind = (marksEvent(m) || eventIds.count(entry.id)) ? "jingle" : "music";
        if (kind == "music") entry.audio.kind = AudioKind::Music;
        else if (kind == "jingle") entry.audio.kind = AudioKind::Jingle;
        else if (kind == "none") entry.audio.kind = AudioKind::None;
        else fail(where, "\"audio\" must be \"music\", \"jingle\" or \"none\"");

        if (entry.audio.kind != AudioKind::None) {
            auto d = m.find("duration");
            // The !(x > 0.0) form also rejects NaN. A duration is required only when audio is
            // generated.
            if (d == m.end() || !d->is_number() || !(d->get<double>() > 0.0) || d->get<double>() > kMaxSeconds)
                fail(where, "its audio needs a \"duration\" from above 0 to 3600 seconds (or set \"audio\": \"none\")");
            entry.audio.seconds = d->get<double>();
            auto seed = m.find("seed");
            // Without a seed the id is hashed by hashText, so the same id gives the same audio on
            // every load. A negative integer, a float or a string fails.
            if (seed == m.end()) entry.audio.seed = hashText(entry.id);
            else if (seed->is_number_unsigned()) entry.audio.seed = seed->get<std::uint64_t>();
            else if (seed->is_number_integer() && seed->get<long long>() >= 0) entry.audio.seed = std::uint64_t(seed->get<long long>());
            else fail(where, "\"seed\" must be a whole number from 0 up");
            // Rate and channels are read only for generated audio. When absent, the recipe keeps
            // its own values.
            if (auto rate = m.find("rate"); rate != m.end()) {
                if (!rate->is_number_integer() || !isMp3Rate(rate->get<long long>()))
                    fail(where, "\"rate\" must be an MP3 sample rate from 8000 to 48000 Hz");
                entry.audio.rate = rate->get<int>();
            }
            if (auto channels = m.find("channels"); channels != m.end()) {
                if (!channels->is_number_integer() || (*channels != 1 && *channels != 2))
                    fail(where, "\"channels\" must be 1 or 2");
                entry.audio.channels = channels->get<int>();
            }
        }
        if (m.contains("download_url")) {
            if (!m["download_url"].is_string()) fail(where, "\"download_url\" must be a string");
            entry.downloadUrl = m["download_url"].get<std::string>();
        }
        // The index is the size before push_back, so it equals the new element's position.
        c.metadataIndex_[entry.id] = c.metadata_.size();
        c.metadata_.push_back(std::move(entry));
    }

    const Json& playlists = listMember(document, "playlists");
    for (std::size_t i = 0; i < playlists.size(); ++i) {
        const Json& p = playlists[i];
        std::string where = "playlists[" + std::to_string(i) + "]";
        if (!p.is_object()) fail(where, "must be an object");
        PlaylistEntry entry;
        entry.id = requireId(p, where);
        where += " (" + entry.id + ")";
        if (c.playlistIndex_.count(entry.id)) fail(where, "the id is used twice");
        // The summary is the playlist without its items; customers' preferences list it in place
        // of a playlist id.
        entry.summary = without(p, {"items"});
        entry.items = Json::array();
        if (p.contains("items")) {
            if (!p["items"].is_array()) fail(where, "\"items\" must be a list");
            for (const Json& source : p["items"]) {
                if (!source.is_object()) fail(where, "every item must be an object");
                Json item = source;
                // An item inherits the playlist's id as written, number or string, unless it
                // carries its own.
                if (!item.contains("playlist_id")) item["playlist_id"] = p["id"];
                auto type = item.find("type");
                // Type 1 items are single tracks and type 0 are collections. Items of any other
                // type, or with a non-integer type, are kept unchanged.
                bool single = type != item.end() && type->is_number_integer() && type->get<long long>() == 1;
                bool collection = type != item.end() && type->is_number_integer() && type->get<long long>() == 0;
                if (single && item.contains("item_id"))
                    fillFrom(item, c.metadataById(idText(item["item_id"])), {"title", "artist", "duration", "media_type"});
                if (collection && item.contains("collection_items") && item["collection_items"].is_array())
                    for (Json& track : item["collection_items"])
                        if (track.is_object() && track.contains("metadata_id"))
                            fillFrom(track, c.metadataById(idText(track["metadata_id"])), {"title", "artist", "duration"});
                entry.items.push_back(std::move(item));
            }
        }
        c.playlistIndex_[entry.id] = c.playlists_.size();
        c.playlists_.push_back(std::move(entry));
    }

    const Json& customers = listMember(document, "customers");
    for (std::size_t i = 0; i < customers.size(); ++i) {
        const Json& cu = customers[i];
        std::string where = "customers[" + std::to_string(i) + "]";
        if (!cu.is_object()) fail(where, "must be an object");
        CustomerEntry entry;
        entry.id = requireId(cu, where);
        where += " (" + entry.id + ")";
        if (c.customerIndex_.count(entry.id)) fail(where, "the id is used twice");
        // Both credentials are required. The e-mail must be unique once lower-cased, so two
        // e-mails differing only in ASCII case clash.
        entry.email = requireText(cu, "email", where);
        entry.password = requireText(cu, "password", where);
        if (c.emailIndex_.count(lower(entry.email))) fail(where, "the e-mail is used twice");
        // The kept record drops the credentials and every member that goes into the preferences.
        entry.record = without(cu, {"email", "password", "playlists", "events", "events_settings", "spots",
                                    "player_configurations"});

        // The preferences keep the customer entry's order of members; a member
        // absent from the entry is absent from the answer.
        entry.preferences = Json::object();
        // Only the five preference keys are taken, in the entry's order; any other member is left
        // out of the preferences.
        for (auto it = cu.begin(); it != cu.end(); ++it) {
            const std::string& key = it.key();
            if (key == "playlists" || key == "events") {
                if (!it->is_array()) fail(where, "\"" + key + "\" must be a list");
                Json list = Json::array();
                for (const Json& ref : *it) {
                    if (ref.is_object()) {  // written out in full: served as it stands
                        list.push_back(ref);
                        continue;
                    }
                    std::string id = idText(ref);
                    if (key == "playlists") {
                        const PlaylistEntry* playlist = c.playlistById(id);
                        // A playlist id not in the catalogue fails. When the reference is neither
                        // a string nor an integer, its JSON text is shown in place of the empty
                        // id.
                        if (!playlist) fail(where, "playlist " + (id.empty() ? ref.dump() : id) + " is not in \"playlists\"");
                        list.push_back(playlist->summary);
                    } else {
                        // An event reference becomes an object with "id" and, when its metadata
                        // has one, "updated_at". The id keeps its original JSON form, and an id
                        // with no metadata record is kept without updated_at rather than failing.
                        Json summary = Json::object();
                        summary["id"] = ref;
                        const MetadataEntry* meta = c.metadataById(id);
                        if (meta && meta->record.contains("updated_at")) summary["updated_at"] = meta->record["updated_at"];
                        list.push_back(std::move(summary));
                    }
                }
                entry.preferences[key] = std::move(list);
            } else if (key == "events_settings" || key == "spots" || key == "player_configurations") {
                // These three are copied exactly as written in the entry.
                entry.preferences[key] = *it;
            }
        }
        c.customerIndex_[entry.id] = c.customers_.size();
        // Both maps point at the same position in customers_.
        c.emailIndex_[lower(entry.email)] = c.customers_.size();
        c.customers_.push_back(std::move(entry));
    }
    return c;
}

const CustomerEntry* Catalogue::customerById(std::string_view id) const {
    auto it = customerIndex_.find(id);
    // The pointer refers into this catalogue's own vector; null for an unknown id.
    return it == customerIndex_.end() ? nullptr : &customers_[it->second];
}

const CustomerEntry* Catalogue::customerByEmail(std::string_view email) const {
    // The e-mail is lowered the same way as when it was indexed, so the lookup ignores ASCII case.
    auto it = emailIndex_.find(lower(email));
    return it == emailIndex_.end() ? nullptr : &customers_[it->second];
}

const PlaylistEntry* Catalogue::playlistById(std::string_view id) const {
    auto it = playlistIndex_.find(id);
    return it == playlistIndex_.end() ? nullptr : &playlists_[it->second];
}

const MetadataEntry* Catalogue::metadataById(std::string_view id) const {
    auto it = metadataIndex_.find(id);
    return it == metadataIndex_.end() ? nullptr : &metadata_[it->second];
}

std::vector<AudioRecipe> Catalogue::audioRecipes() const {
    std::vector<AudioRecipe> recipes;
    std::set<std::string> seen;
    // Keeps metadata order, skips entries without generated audio or with a download URL, and
    // drops a recipe whose file name is already taken. Two tracks given the same seed, duration,
    // rate and channels therefore yield one recipe.
    for (const auto& m : metadata_)
        if (m.audio.kind != AudioKind::None && !m.downloadUrl && seen.insert(m.audio.fileName()).second)
            recipes.push_back(m.audio);
    return recipes;
}

// ---------------------------------------------------------------------------
// Built-in catalogues.

namespace {

// A small deterministic generator for the catalogues' durations.
std::uint64_t mix(std::uint64_t& state) {
    // Adds a fixed constant to the state and scrambles the sum with shifts and multiplications.
    // The same starting state always gives the same sequence.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// An inclusive range by remainder: between(s, 20, 40) takes mix % 21 and adds 20, giving 20 to 40.
int between(std::uint64_t& state, int lo, int hi) { return lo + int(mix(state) % std::uint64_t(hi - lo + 1)); }

Json track(const std::string& id, const std::string& title, const std::string& artist, int seconds, Json mediaType,
           const std::string& updatedAt) {
    Json m = Json::object();
    m["id"] = id;
    m["title"] = title;
    m["artist"] = artist;
    m["duration"] = seconds;
    m["media_type"] = std::move(mediaType);
    m["updated_at"] = updatedAt;
    return m;
}

// A type 1 playlist item pointing at the record's id, with the display members already copied, so
// fillFrom has nothing to add.
Json single(const Json& meta) {
    Json item = Json::object();
    item["type"] = 1;
    item["item_id"] = meta["id"];
    item["title"] = meta["title"];
    item["artist"] = meta["artist"];
    item["duration"] = meta["duration"];
    item["media_type"] = meta["media_type"];
    return item;
}

// A type 0 item whose collection_items reference each track by metadata_id. Its own artist is
// empty and its duration 0.
Json collection(const std::string& id, const std::string& title, const std::vector<Json>& tracks) {
    Json item = Json::object();
    item["type"] = 0;
    item["item_id"] = id;
    item["title"] = title;
    item["artist"] = "";
    item["duration"] = 0;
    Json entries = Json::array();
    for (const auto& t : tracks) {
        Json e = Json::object();
        e["metadata_id"] = t["id"];
        e["title"] = t["title"];
        e["artist"] = t["artist"];
        e["duration"] = t["duration"];
        entries.push_back(std::move(e));
    }
    item["collection_items"] = std::move(entries);
    return item;
}

Json setting(int id, const std::string& eventId, int frequencyType, int interval, const std::string& updatedAt) {
    Json s = Json::object();
    s["id"] = id;
    s["event_id"] = eventId;
    s["frequency_type"] = frequencyType;
    s["interval"] = interval;
    s["updated_at"] = updatedAt;
    return s;
}

Json steps(std::initializer_list<int> types) {
    Json list = Json::array();
    int position = 1;
    // Numbers the steps from 1 in the given order: steps({0, 0, 0, 1}) gives positions 1 to 4,
    // with the fourth of type 1.
    for (int type : types) list.push_back(Json{{"position", position++}, {"type", type}});
    return list;
}

Json customer(const std::string& email, const std::string& password, Json id, const std::string& name,
              const std::string& logo) {
    Json c = Json::object();
    c["id"] = std::move(id);
    c["email"] = email;
    c["password"] = password;
    c["name"] = name;
    c["logo"] = logo;
    return c;
}

} // namespace

Json defaultCatalogue(const std::string& email, const std::string& password) {
    static const char* const kTitles[] = {
        "Manhã Dourada",     "Café com Chuva",    "Janela Aberta",     "Praça da Matriz",  "Vento Sul",
        "Rua das Flores",    "Tarde de Domingo",  "Sobre o Rio",       "Pão de Queijo",    "Luz de Vitrine",
        "Bossa do Balcão",   "Caminho do Mar",    "Feira Livre",       "Sol de Inverno",   "Varanda",
        "Maré Mansa",        "Ladeira",           "Bicicleta Azul",    "Cheiro de Canela", "Horizonte",
        "Quintal",           "Serenata Curta",    "Cais do Porto",     "Estação Central",  "Fim de Expediente",
        "Lua Nova",          "Caderno de Receitas", "Acalanto",        "Ponte de Madeira", "Último Bonde",
    };
    static const char* const kArtists[] = {"Trio Aurora", "Banda Lumiar", "Quarteto Horizonte", "Duo Maré",
                                           "Orquestra Brisa", "Coletivo Cais"};
    const std::string stamp1 = "2024-05-02T10:00:00.000Z";
    const std::string stamp2 = "2024-06-14T08:30:00.000Z";
    const std::string stamp3 = "2024-07-01T12:15:00.000Z";

    std::uint64_t state = 0x4C756D6F7261ull;  // fixed: the default catalogue never changes from run to run
    Json metadata = Json::array();
    std::vector<Json> tracks;
    // Thirty tracks, m1001 to m1030. Artists cycle every six, durations run 20 to 40 seconds, and
    // the stamps change every ten tracks.
    for (int i = 0; i < 30; ++i) {
        // media_type varies between the forms that all mean music: 0, 2, "0" and absent.
        Json mediaType = i % 7 == 3 ? Json(2) : i % 5 == 4 ? Json("0") : Json(0);
        Json t = track("m" + std::to_string(1001 + i), kTitles[i], kArtists[i % 6], between(state, 20, 40),
                       std::move(mediaType), i < 10 ? stamp1 : i < 20 ? stamp2 : stamp3);
        if (i == 17) t.erase("media_type");
        tracks.push_back(t);
        metadata.push_back(std::move(t));
    }
    struct Spot {
        const char* id;
        const char* title;
        int seconds;
    };
    const Spot spots[] = {{"e2001", "Promoção do Dia", 6},
                          {"e2002", "Pão Quentinho", 5},
                          {"e2003", "Horário de Funcionamento", 7},
                          {"e2004", "Cartão Fidelidade", 8}};
    // Spots carry media_type 1 and the house jingle "1". marksEvent counts both as events, so
    // fromJson gives them jingles.
    for (const auto& s : spots) metadata.push_back(track(s.id, s.title, "Lumora Spots", s.seconds, 1, stamp1));
    Json houseJingle = track("e2101", "Vinheta da Casa", "Lumora Spots", 4, "1", stamp2);
    metadata.push_back(houseJingle);

    Json playlists = Json::array();
    {
        Json items = Json::array();
        for (int i = 0; i < 9; ++i) {
            // The jingle goes in before the fifth track, making ten items from nine tracks.
            if (i == 4) items.push_back(single(houseJingle));  // an event placed in the playlist
            items.push_back(single(tracks[std::size_t(i)]));
        }
        playlists.push_back(Json{{"id", 11}, {"name", "Manhã Tranquila"}, {"updated_at", stamp1}, {"items", items}});
    }
    {
        Json items = Json::array();
        for (int i = 9; i < 15; ++i) {
            // The collection of tracks 15 to 18 goes in before track 11. Those four tracks appear
            // only inside it.
            if (i == 11)
                items.push_back(collection("c3001", "Coletânea Verão", {tracks.begin() + 15, tracks.begin() + 19}));
            items.push_back(single(tracks[std::size_t(i)]));
        }
        playlists.push_back(Json{{"id", 12}, {"name", "Tarde Animada"}, {"updated_at", stamp2}, {"items", items}});
    }
    {
        Json items = Json::array();
        for (int i = 19; i < 27; ++i) {
            // Tracks 27 to 29 appear only inside this collection, placed before track 21.
            if (i == 21) items.push_back(collection("c3002", "Acústicos", {tracks.begin() + 27, tracks.begin() + 30}));
            items.push_back(single(tracks[std::size_t(i)]));
        }
        Json empty = Json::object();  // a collection without collection_items: contributes nothing
        empty["type"] = 0;
        empty["item_id"] = "c3003";
        empty["title"] = "Coletânea Vazia";
        items.push_back(empty);
        Json unknown = Json::object();  // an item of a type the player does not know
        unknown["type"] = 2;
        unknown["item_id"] = "x4001";
        unknown["title"] = "Item de tipo desconhecido";
        items.push_back(unknown);
        playlists.push_back(Json{{"id", 13}, {"name", "Fim de Tarde"}, {"updated_at", stamp3}, {"items", items}});
    }

    // A day's worth of settings, one of each kind.
    Json settings = Json::array();
    Json s = setting(501, "e2001", 1, 1, stamp1);  // exact time, once a day, at once
    s["exact_time"] = "09:00";
    s["time_interval"] = 0;
    settings.push_back(s);
    s = setting(502, "e2002", 0, 1, stamp1);  // exact time with seconds, then every hour
    s["exact_time"] = "12:00:00";
    s["time_interval"] = 3600;
    settings.push_back(s);
    s = setting(503, "e2003", 2, 1, stamp1);  // weekday mornings, every half hour
    s["start_time"] = "08:00";
    s["end_time"] = "11:00";
    s["time_interval"] = 1800;
    s["valid_days"] = Json::array({1, 2, 3, 4, 5});
    settings.push_back(s);
    s = setting(504, "e2004", 0, 2, stamp2);  // weekends, every minute of a short window, played twice
    s["start_time"] = "14:00";
    s["end_time"] = "14:05";
    s["time_interval"] = nullptr;
    s["valid_days"] = Json::array({0, 6});
    settings.push_back(s);
    s = setting(505, "e2001", 1, 1, stamp2);  // exact time as a date-time, within validity dates
    s["exact_time"] = "2024-05-01T18:30:00";
    s["valid_from"] = "2024-01-01T00:00:00Z";
    s["validate_at"] = "2099-12-31T23:59:59Z";
    settings.push_back(s);
    s = setting(506, "e2002", 2, 1, stamp3);  // all day, every ten minutes: something to hear in a demo
    s["start_time"] = "00:00";
    s["end_time"] = "23:59";
    s["time_interval"] = 600;
    settings.push_back(s);
    s = setting(507, "e2003", 1, 1, stamp3);  // expired: never fires
    s["exact_time"] = "20:00";
    s["validate_at"] = "2020-12-31T23:59:59Z";
    settings.push_back(s);
    s = setting(508, "e2004", 0, 1, stamp3);  // an empty list of days: never fires
    s["exact_time"] = "07:30";
    s["valid_days"] = Json::array();
    settings.push_back(s);

    // The id 1042 is a number, and the logo is a {api_url} template left for withApiUrl.
    Json c = customer(email, password, 1042, "Padaria Lumora", "{api_url}/files/logo.svg");
    // Playlists are referenced by number, which idText resolves to "11", "12" and "13". Events are
    // referenced by string id.
    c["playlists"] = Json::array({11, 12, 13});
    c["events"] = Json::array({"e2001", "e2002", "e2003", "e2004"});
    c["events_settings"] = settings;
    c["spots"] = Json::array({Json{{"steps", steps({0, 0, 0, 1})}}});
    c["player_configurations"] = Json{{"music_volume", 80}, {"event_volume", 60}, {"cross_fade", 6}};

    Json document = Json::object();
    document["customers"] = Json::array({c});
    document["playlists"] = playlists;
    document["metadata"] = metadata;
    return document;
}

Json scaledCatalogue(int playlistCount, int trackCount, int eventCount, const std::string& email,
                     const std::string& password) {
    // The seed mixes in all three counts, so the same sizes always give the same durations.
    std::uint64_t state = 0x5343414C45ull ^ (std::uint64_t(playlistCount) << 40) ^ (std::uint64_t(trackCount) << 20) ^
                          std::uint64_t(eventCount);
    const std::string stamp = "2024-05-02T10:00:00.000Z";
    Json metadata = Json::array();
    Json playlists = Json::array();
    for (int p = 1; p <= playlistCount; ++p) {
        Json items = Json::array();
        for (int t = 1; t <= trackCount; ++t) {
            char id[48], title[48];
            // Ids such as "p3-t7" stay unique across playlists because both numbers are in them.
            std::snprintf(id, sizeof id, "p%d-t%d", p, t);
            std::snprintf(title, sizeof title, "Faixa %d.%d", p, t);
            Json m = track(id, title, "Artista " + std::to_string(1 + (t - 1) % 25), between(state, 20, 90), 0, stamp);
            items.push_back(single(m));
            metadata.push_back(std::move(m));
        }
        char name[48];
        // The number is zero-padded to three digits, as in "Playlist 007".
        std::snprintf(name, sizeof name, "Playlist %03d", p);
        playlists.push_back(Json{{"id", p}, {"name", name}, {"updated_at", stamp}, {"items", std::move(items)}});
    }
    Json events = Json::array();
    Json settings = Json::array();
    for (int e = 1; e <= eventCount; ++e) {
        std::string id = "ev" + std::to_string(e);
        metadata.push_back(track(id, "Spot " + std::to_string(e), "Lumora Spots", between(state, 4, 8), 1, stamp));
        events.push_back(id);
        // frequency_type cycles 0, 1, 2 and time_interval grows with e: ev3 gets 1800 seconds over
        // its all-day window.
        Json s = setting(10000 + e, id, (e - 1) % 3, 1, stamp);
        s["start_time"] = "00:00";
        s["end_time"] = "23:59";
        s["time_interval"] = 600 * e;
        settings.push_back(std::move(s));
    }
    Json c = customer(email, password, 1, "Cliente de Teste de Carga", "");
    Json ids = Json::array();
    for (int p = 1; p <= playlistCount; ++p) ids.push_back(p);
    c["playlists"] = ids;
    c["events"] = events;
    c["events_settings"] = settings;
    c["spots"] = Json::array({Json{{"steps", steps({0, 0, 0, 0, 1})}}});
    c["player_configurations"] = Json{{"music_volume", 80}, {"event_volume", 40}, {"cross_fade", 10}};

    Json document = Json::object();
    document["customers"] = Json::array({c});
    document["playlists"] = playlists;
    document["metadata"] = metadata;
    return document;
}

} // namespace lumora::demo
