// The player engine's load with many tracks, against a running service whose
// files are already in the cache, so that the load is the items, the rotation,
// one address request and one cache hit of download_track per track.
//
//   bench-engine-load prepare API-URL EMAIL FILE.mp3
//     logs in and runs one load whose downloads hard-link FILE.mp3 wherever
//     download_track looks for each file, in LUMORA_DATA_DIR, fetching nothing.
//   bench-engine-load measure API-URL EMAIL
//     logs in, then times the load (preferences set until the engine is ready)
//     and reads the resident memory before and after it, and once more after
//     malloc_trim has handed the free heap back, which tells what the engine
//     keeps from what the allocator holds on to; then, as references, times
//     fetching the items of every playlist alone, and those requests with every
//     track's address request after them. Prints
//       tracks=N files=K load_ms=T items_ms=T requests_ms=T rss_before_kb=M
//       rss_after_kb=M hwm_after_kb=M rss_trimmed_kb=M   (on one line)
// The password is read from standard input.
#include "audio/audio_engine.hpp"
#include "base/resident_memory.hpp"
#include "base/run_sync.hpp"
#include "host/app_data_dir.hpp"
#include "host/folder_name.hpp"
#include "host/host_commands.hpp"
#include "playback/mixer_deck.hpp"
#include "playback/player_backend.hpp"
#include "playback/player_engine.hpp"
#include "service/session_stack.hpp"

#include <malloc.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace lumora;
namespace fs = std::filesystem;

constexpr std::int64_t kLoadTimeoutMs = 600'000;

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The real backend, except that a download puts `source` where download_track
// would find the file (host_commands.cpp) and fetches nothing.
class LinkingBackend final : public playback::PlayerBackend {
public:
    LinkingBackend(playback::PlayerBackend& inner, fs::path source) : inner_(inner), source_(std::move(source)) {}

    Task<service::Json> playlistItems(std::string id) override { return inner_.playlistItems(std::move(id)); }
    Task<service::Metadata> metadata(std::string id) override { return inner_.metadata(std::move(id)); }
    Task<std::string> downloadUrl(std::string id) override { return inner_.downloadUrl(std::move(id)); }
    Task<std::string> downloadTrack(std::string, std::string trackId, std::string folderName) override {
        const std::string name = host::clean_folder_name(folderName);
        const fs::path root = host::applicationDataDir();
        const fs::path folder = name == "events" ? root / "events" : root / "musicas" / (name.empty() ? "tracks" : name);
        fs::create_directories(folder);
        const fs::path file = folder / (trackId + ".mp3");
        if (!fs::exists(file)) fs::create_hard_link(source_, file);
        co_return file.string();
    }
    Task<service::Json> createCalling(std::string text) override { return inner_.createCalling(std::move(text)); }

private:
    playback::PlayerBackend& inner_;
    fs::path source_;
};

// The items of every playlist, all at once; with `addresses`, then every
// track's address, all at once. Returns the number of tracks.
Task<std::size_t> fetchAlone(playback::PlayerBackend& backend, std::vector<std::string> playlistIds, bool addresses) {
    std::vector<Task<service::Json>> fetches;
    for (auto& id : playlistIds) fetches.push_back(backend.playlistItems(std::move(id)));
    const std::vector<service::Json> answers = co_await whenAll(std::move(fetches));
    std::vector<Task<std::string>> requests;
    std::size_t tracks = 0;
    for (const auto& answer : answers) {
        for (const auto& track : playback::playlistItemsToTracks(service::PlaylistItem::readList(answer))) {
            ++tracks;
            if (addresses) requests.push_back(backend.downloadUrl(track.id));
        }
    }
    co_await whenAll(std::move(requests));
    co_return tracks;
}

int run(const std::string& mode, const std::string& apiUrl, const std::string& email, std::string password,
        const std::string& source) {
    RunLoop loop;
    service::SessionStack services(loop, apiUrl, 4);
    service::Session& session = services.session;
    if (!runSync(loop, session.login(email, std::move(password)))) {
        std::cerr << "bench-engine-load: login failed: " << session.state().error.value_or("?") << '\n';
        return 1;
    }
    loop.runUntil([&] { return !session.saving(); });
    const service::CustomerPreferences preferences = *session.state().preferences;

    audio::AudioEngine audio(loop, 44100);
    playback::ServiceBackend service(services.api, services.host);
    LinkingBackend linking(service, source);
    playback::PlayerBackend& backend = mode == "prepare" ? static_cast<playback::PlayerBackend&>(linking) : service;
    auto makeDeck = [&audio] { return std::make_unique<playback::MixerDeck>(audio); };
    playback::PlayerEngine engine(loop, backend, makeDeck, playback::freshRandom());

    const long before = residentMemory().kb;
    const auto start = std::chrono::steady_clock::now();
    engine.setPreferences(preferences);
    const bool ended = loop.runUntil(
        [&] { return engine.engineState() != playback::EngineState::Loading; }, kLoadTimeoutMs);
    const double loadMs = msSince(start);
    const auto [after, peak] = residentMemory();
    malloc_trim(0);
    const long trimmed = residentMemory().kb;
    if (!ended || engine.engineState() != playback::EngineState::Ready) {
        std::cerr << "bench-engine-load: the engine did not load: " << engine.engineError().value_or("time-out") << '\n';
        return 1;
    }
    if (mode == "prepare") return 0;

    std::vector<std::string> ids;
    for (const auto& p : preferences.playlists) ids.push_back(p.id);
    auto timed = [&](bool addresses, std::size_t& tracks) {
        const auto begin = std::chrono::steady_clock::now();
        tracks = runSync(loop, fetchAlone(service, ids, addresses));
        return msSince(begin);
    };
    std::size_t tracks = 0;
    const double itemsMs = timed(false, tracks);
    const double requestsMs = timed(true, tracks);

    std::cout << "tracks=" << tracks << " files=" << engine.localFiles().size() << " load_ms=" << loadMs
              << " items_ms=" << itemsMs << " requests_ms=" << requestsMs << " rss_before_kb=" << before
              << " rss_after_kb=" << after << " hwm_after_kb=" << peak << " rss_trimmed_kb=" << trimmed << '\n';
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const bool prepare = args.size() == 4 && args[0] == "prepare";
    if (!prepare && !(args.size() == 3 && args[0] == "measure")) {
        std::cerr << "usage: bench-engine-load prepare API-URL EMAIL FILE.mp3 | measure API-URL EMAIL"
                     "   (password on standard input)\n";
        return 2;
    }
    std::string password;
    std::getline(std::cin, password);
    try {
        return run(args[0], args[1], args[2], std::move(password), prepare ? args[3] : std::string());
    } catch (const std::exception& e) {
        std::cerr << "bench-engine-load: " << e.what() << '\n';
        return 1;
    }
}
