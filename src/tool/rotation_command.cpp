// lumora-tool rotation: builds the whole rotation from saved answers, the way the
// player builds it after loading, and prints one line per entry:
// "<playlist id> <track id> <itemType> <title>".
//
// DIR holds one items answer per playlist, DIR/<playlist id>.json (the body of
// playlist-item/playlist/{id}); a playlist without one is left out, as when its
// request fails. DIR/events.json, when present, is a list of metadata answers
// (each with its `id`) that give the events their titles.
#include "base/event_loop.hpp"
#include "base/run_sync.hpp"
#include "base/utf8_path.hpp"
#include "playback/rotation.hpp"
#include "tool/subcommand.hpp"
#include "tool/tool_input.hpp"

#include <iostream>
#include <memory>

namespace lumora::tool {
namespace {

namespace fs = std::filesystem;
using service::Json;

// items is the directory as typed, converted with pathFromUtf8 when used.
struct RotationArgs {
    std::string preferences;
    std::string items;
    std::optional<std::uint64_t> seed;
};

// A missing file gives an empty map, so the fetcher below throws for every event that needs its
// metadata.
std::map<std::string, service::Metadata> readEventMetadata(const fs::path& file) {
    std::map<std::string, service::Metadata> byId;
    if (!fs::exists(file)) return byId;
    const Json body = readJsonFile(file);
    // The list and each of its entries are unwrapped with payloadOf before they are read.
    const Json& answers = payloadOf(body);
    if (!answers.is_array()) throw std::runtime_error(utf8FromPath(file) + ": the metadata answers are not a list");
    for (const Json& answer : answers) {
        service::Metadata m = service::Metadata::read(payloadOf(answer));
        // With a duplicate id, emplace keeps the first answer.
        byId.emplace(m.id, std::move(m));
    }
    return byId;
}

std::map<std::string, std::vector<playback::Track>> readPlaylistTracks(const service::CustomerPreferences& preferences,
                                                                       const fs::path& dir) {
    std::map<std::string, std::vector<playback::Track>> byPlaylist;
    for (const auto& playlist : preferences.playlists) {
        const fs::path file = dir / pathFromUtf8(playlist.id + ".json");
        // An empty id, or one with '/', which would name a path below or beside DIR, is treated
        // like a missing file. The playlist is reported on standard error and left out.
        if (playlist.id.empty() || playlist.id.find('/') != std::string::npos || !fs::exists(file)) {
            std::cerr << "lumora-tool rotation: no items for playlist " << playlist.id << ", left out\n";
            continue;
        }
        const Json body = readJsonFile(file);
        const Json& items = payloadOf(body);
        if (!items.is_array()) throw std::runtime_error(utf8FromPath(file) + ": the items are not a list");
        // Assignment, so a playlist id listed twice in the preferences reads the same file again
        // and overwrites the earlier entry.
        byPlaylist[playlist.id] = playback::playlistItemsToTracks(service::PlaylistItem::readList(items));
    }
    return byPlaylist;
}

int runRotationTool(const RotationArgs& args) {
    // Without --seed, each run gets fresh randomness.
    playback::Random random = args.seed ? playback::Random(*args.seed) : playback::freshRandom();
    try {
        const service::CustomerPreferences preferences = readPreferencesFile(args.preferences);
        const fs::path dir = pathFromUtf8(args.items);
        const auto tracksByPlaylist = readPlaylistTracks(preferences, dir);
        const auto metadata = readEventMetadata(dir / "events.json");

        // A local loop, because eventsToTracks is a coroutine. runSync runs it on this loop and
        // returns its result, with no service involved.
        RunLoop loop;
        // The fetcher answers from events.json in place of the service; an event without an answer
        // throws.
        const playback::MetadataFetcher fetch = [&metadata](const std::string& id) -> Task<service::Metadata> {
            const auto it = metadata.find(id);
            if (it == metadata.end()) throw std::runtime_error("no metadata for event " + id);
            co_return it->second;
        };
        const std::vector<playback::Track> eventTracks =
            runSync(loop, playback::eventsToTracks(preferences.events, fetch));

        // The order comes from the preferences and includes the playlists that were left out,
        // which have no entry in tracksByPlaylist.
        std::vector<std::string> order;
        for (const auto& playlist : preferences.playlists) order.push_back(playlist.id);
        const playback::BuiltRotation rotation =
            playback::buildRotation(order, tracksByPlaylist, eventTracks, playback::spotSteps(preferences), random);
        // Each segment covers the half-open range [startIndex, endIndex) of entries, and entries
        // holds pointers to tracks.
        for (const auto& segment : rotation.segments) {
            for (std::size_t i = segment.startIndex; i < segment.endIndex; ++i) {
                const playback::Track& t = *rotation.entries[i];
                std::cout << segment.playlistId << ' ' << t.id << ' ' << playback::itemTypeName(t.source.itemType)
                          << ' ' << t.title << '\n';
            }
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "lumora-tool rotation: " << e.what() << '\n';
        return 1;
    }
}

std::function<int()> defineRotationTool(CLI::App& app) {
    auto args = std::make_shared<RotationArgs>();
    app.add_option("--preferences", args->preferences, "a preferences answer or a saved-preferences file")
        ->type_name("FILE")
        ->required();
    app.add_option("--items", args->items, "one items answer per playlist, DIR/<playlist id>.json")
        ->type_name("DIR")
        ->required();
    // The same --seed option that play takes.
    addSeedOption(app, args->seed);
    return [args] { return runRotationTool(*args); };
}

} // namespace

LUMORA_SUBCOMMAND("rotation", "--preferences FILE --items DIR [--seed N]", "print the rotation built from saved answers",
                  &defineRotationTool);

} // namespace lumora::tool
