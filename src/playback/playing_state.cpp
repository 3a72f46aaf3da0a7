// The playing state file; see the header for what it keeps.
#include "playback/playing_state.hpp"

#include "base/atomic_file.hpp"
#include "base/bounded_json.hpp"
#include "base/logger.hpp"
#include "playback/player_engine.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <deque>
#include <fstream>
#include <stdexcept>
#include <unordered_map>

namespace lumora::playback {
namespace {

using Json = nlohmann::json;

// The same scope name the rotation's warnings use, so the engine's log lines for saving, restoring
// and building share one tag.
constexpr const char* kScope = "usePlayerEngine";
// Caps the text at the file's byte limit; the bounded parser below takes these limits with the
// text.
constexpr JsonLimits kLimits{kPlayingStateMaxBytes, 8};

// Written as a three-element array in the order kind, item, key, which is the order readEntry
// expects back.
Json entryJson(const EntryIdentity& e) { return Json::array({e.kind, e.item, e.key}); }

EntryIdentity readEntry(const Json& j) {
    // A wrong shape, or an element that is not a string, throws, so one bad entry rejects the
    // whole saved state.
    if (!j.is_array() || j.size() != 3) throw std::runtime_error("an entry is not [kind, item, key]");
    return {j[0].get<std::string>(), j[1].get<std::string>(), j[2].get<std::string>()};
}

double readFinite(const Json& j) {
    const double value = j.get<double>();
    // Rejects NaN and infinities so that the range checks below compare real numbers.
    if (!std::isfinite(value)) throw std::runtime_error("a number is not finite");
    return value;
}

// Throws on anything but a whole state of this version.
PlayingState readState(const Json& j) {
    // at() throws on a missing key and get() on a wrong type; readPlayingState turns either into a
    // fresh start with a warning.
    if (j.at("version").get<int>() != PlayingState::kVersion) throw std::runtime_error("another version");
    PlayingState s;
    s.customerId = j.at("customer").get<std::string>();
    s.savedAtMs = j.at("savedAt").get<std::int64_t>();
    s.playlistOrder = j.at("order").get<std::vector<std::string>>();
    // Counts entries over all segments so the current index can be checked against the whole flat
    // rotation.
    std::size_t total = 0;
    for (const Json& segment : j.at("rotation")) {
        SavedSegment& saved = s.rotation.emplace_back();
        saved.playlistId = segment.at("playlist").get<std::string>();
        for (const Json& entry : segment.at("entries")) saved.entries.push_back(readEntry(entry));
        total += saved.entries.size();
    }
    const Json& current = j.at("current");
    s.currentIndex = current.at("index").get<std::size_t>();
    s.current = readEntry(current.at("entry"));
    if (s.currentIndex >= total) throw std::runtime_error("the current entry lies outside the rotation");
    // Walks the segments to find where the flat index lands: with segments of 3 and 4 entries and
    // currentIndex 5, the first segment is skipped (5 ≥ 3), index becomes 2, and entry 2 of the
    // second segment is compared.
    std::size_t index = s.currentIndex;
    for (const SavedSegment& segment : s.rotation) {
        if (index < segment.entries.size()) {
            if (segment.entries[index] != s.current) throw std::runtime_error("the current entry is not the one at its index");
            break;
        }
        index -= segment.entries.size();
    }
    s.position = readFinite(j.at("position"));
    s.paused = j.at("paused").get<bool>();
    s.musicVolume = readFinite(j.at("musicVolume"));
    s.muted = j.at("muted").get<bool>();
    s.shuffle = j.at("shuffle").get<bool>();
    // Volume is a fraction from 0 to 1; position is only required to be non-negative, with no
    // upper bound checked here.
    if (s.position < 0 || s.musicVolume < 0 || s.musicVolume > 1) throw std::runtime_error("a value out of range");
    return s;
}

// One string key per identity for the hash maps in restoreRotation.
std::string identityText(const EntryIdentity& e) { return e.kind + '\n' + e.item + '\n' + e.key; }

} // namespace

// The download key alone does not tell a track listed on its own from the same
// track in a collection of the same playlist.
EntryIdentity identityOf(const Track& track) {
    return {std::string(itemTypeName(track.source.itemType)), track.source.id, downloadKeyOf(track)};
}

std::string playingStateJson(const PlayingState& s) {
    Json rotation = Json::array();
    for (const SavedSegment& segment : s.rotation) {
        Json entries = Json::array();
        for (const EntryIdentity& entry : segment.entries) entries.push_back(entryJson(entry));
        rotation.push_back({{"playlist", segment.playlistId}, {"entries", std::move(entries)}});
    }
    // These keys must match the ones readState looks up; a key renamed here makes older files fail
    // to read and start afresh.
    const Json j = {{"version", PlayingState::kVersion},
                    {"customer", s.customerId},
                    {"savedAt", s.savedAtMs},
                    {"order", s.playlistOrder},
                    {"rotation", std::move(rotation)},
                    {"current", {{"index", s.currentIndex}, {"entry", entryJson(s.current)}}},
                    {"position", s.position},
                    {"paused", s.paused},
                    {"musicVolume", s.musicVolume},
                    {"muted", s.muted},
                    {"shuffle", s.shuffle}};
    return j.dump();
}

std::optional<PlayingState> readPlayingState(const std::filesystem::path& path, std::string_view customerId,
                                             WallTime now) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte past the limit is enough to tell a file that is too big.
    std::string text(kPlayingStateMaxBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Shrinks the buffer to the bytes actually read, so a file within the limit keeps exactly its
    // content.
    text.resize(static_cast<std::size_t>(in.gcount()));

    bool overLimit = false;
    // A discarded result covers both a file that is too big and one that is not JSON; overLimit
    // tells the two apart for the warning.
    const Json j = parseBoundedJson<Json>(text, kLimits, &overLimit);
    std::optional<PlayingState> state;
    std::string fault = overLimit ? "too big" : "not JSON";
    if (!j.is_discarded()) {
        try {
            state = readState(j);
        } catch (const std::exception& e) {
            // Carries the reason from readState or from a failed at() or get() into the warning.
            fault = e.what();
        }
    }
    if (!state) {
        log::warn(kScope, "The saved playing state cannot be read; the rotation starts afresh", fault);
        return std::nullopt;
    }
    // Another customer's state is dropped without a warning, since the file itself is sound.
    if (state->customerId != customerId) return std::nullopt;
    const auto savedAt = WallTime{} + std::chrono::milliseconds(state->savedAtMs);
    // A state saved 25 hours before now is past the 24-hour lifetime and is dropped; a savedAt
    // later than now gives a negative age and is kept.
    if (now - savedAt > kPlayingStateLifetime) {
        log::info(kScope, "The saved playing state is older than a day; the rotation starts afresh");
        return std::nullopt;
    }
    return state;
}

void writePlayingState(const std::filesystem::path& path, const PlayingState& state) {
    try {
        // create_directories also succeeds when the folder already exists; its errors and those of
        // the write are caught below.
        std::filesystem::create_directories(path.parent_path());
        writeFileAtomically(path, playingStateJson(state));
    } catch (const std::exception& e) {
        log::warn(kScope, "The playing state could not be saved", e.what());
    }
}

std::optional<RestoredRotation> restoreRotation(const PlayingState& state, const BuiltRotation& fresh,
                                                const std::vector<Track>& events) {
    // Each playlist's entries of the fresh rotation by identity, in order.
    // Events repeat as one shared entry, so they are taken as often as they
    // are asked for; anything else once.
    using Pool = std::unordered_map<std::string, std::deque<TrackRef>>;
    // Keyed by playlist id, then by identity text; a deque holds duplicates of one identity in
    // rotation order, so they are handed out first come first served.
    std::unordered_map<std::string, Pool> pools;
    for (const PlaylistSegment& segment : fresh.segments) {
        Pool& pool = pools[segment.playlistId];
        // The bound on entries.size() keeps a segment whose end runs past the entries from reading
        // beyond them.
        for (std::size_t i = segment.startIndex; i < segment.endIndex && i < fresh.entries.size(); ++i)
            pool[identityText(identityOf(*fresh.entries[i]))].push_back(fresh.entries[i]);
    }
    // An event the fresh draw did not place in that part still belongs there.
    std::unordered_map<std::string, const Track*> eventsByIdentity;
    // try_emplace keeps the first event of each identity, and later duplicates are ignored.
    for (const Track& event : events) eventsByIdentity.try_emplace(identityText(identityOf(event)), &event);

    RestoredRotation restored;
    std::optional<std::size_t> current;
    std::size_t savedIndex = 0;
    for (const SavedSegment& segment : state.rotation) {
        // operator[] makes an empty pool for a playlist the fresh build lacks, so that segment can
        // only restore events.
        Pool& pool = pools[segment.playlistId];
        const std::size_t start = restored.built.entries.size();
        for (const EntryIdentity& entry : segment.entries) {
            const std::string identity = identityText(entry);
            auto found = pool.find(identity);
            if (found == pool.end()) {
                if (const auto event = eventsByIdentity.find(identity); event != eventsByIdentity.end())
                    found = pool.emplace(identity, std::deque{std::make_shared<const Track>(*event->second)}).first;
            }
            if (found != pool.end() && !found->second.empty()) {
                // savedIndex counts every saved entry, including those left out, while the new
                // index counts only placed ones: with saved current 4 and saved entry 2 missing,
                // the current entry lands at index 3.
                if (savedIndex == state.currentIndex) current = restored.built.entries.size();
                restored.built.entries.push_back(found->second.front());
                // Events stay at the front of their deque so every repeat shares one entry, while
                // other tracks are used up one each.
                if (!found->second.front()->isEvent()) found->second.pop_front();
            }
            ++savedIndex;
        }
        // A segment is recorded even when none of its entries survived, giving an empty range.
        restored.built.segments.push_back({segment.playlistId, start, restored.built.entries.size()});
    }
    // Without the saved current entry there is no restore, even when other entries matched.
    if (!current) return std::nullopt;
    restored.currentIndex = *current;
    return restored;
}

} // namespace lumora::playback
