// Login to the first audible sample, against a running service: the objects of
// the program's core are made on a logic thread as the program makes them, then
// the clock starts and the real login runs, the player engine takes the
// preferences, fetches and downloads everything into LUMORA_DATA_DIR, and
// starts the rotation on mixer decks. This thread pulls the mix in 10 ms blocks
// paced in real time, as a sound device would, until one holds a sample that is
// not zero; the time is taken when that pull returns (so in steps of 10 ms). Prints
//   first_sound_ms=N files=K
// K being the files the engine downloaded (or found in the cache); with
// URL-LIST it also writes their addresses there, one a line, so that the script
// can fetch the very same files with curl.
//   bench-first-sound API-URL EMAIL [URL-LIST]   (password on standard input)
#include "audio/audio_engine.hpp"
#include "audio/offline_output.hpp"
#include "base/event_loop.hpp"
#include "base/task.hpp"
#include "playback/mixer_deck.hpp"
#include "playback/player_backend.hpp"
#include "playback/player_engine.hpp"
#include "service/session_stack.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace lumora;
using Steady = std::chrono::steady_clock;

constexpr int kRate = 44100;
constexpr auto kBlock = std::chrono::milliseconds(10);
constexpr std::size_t kBlockFrames = kRate / 100;
constexpr auto kGiveUp = std::chrono::seconds(120);

// The real backend, noting the address of every file the engine downloads.
class RecordingBackend final : public playback::PlayerBackend {
public:
    explicit RecordingBackend(playback::PlayerBackend& inner) : inner_(inner) {}

    Task<service::Json> playlistItems(std::string id) override { return inner_.playlistItems(std::move(id)); }
    Task<service::Metadata> metadata(std::string id) override { return inner_.metadata(std::move(id)); }
    Task<std::string> downloadUrl(std::string id) override { return inner_.downloadUrl(std::move(id)); }
    Task<std::string> downloadTrack(std::string url, std::string trackId, std::string folderName) override {
        urls.push_back(url);
        return inner_.downloadTrack(std::move(url), std::move(trackId), std::move(folderName));
    }
    Task<service::Json> createCalling(std::string text) override { return inner_.createCalling(std::move(text)); }

    std::vector<std::string> urls;

private:
    playback::PlayerBackend& inner_;
};

// What the program's core holds while a customer plays, in its order; made and
// destroyed on the logic thread.
struct Core {
    Core(RunLoop& loop, const std::string& apiUrl)
        : audio(loop, kRate), output(audio), services(loop, apiUrl, 4), session(services.session),
          service(services.api, services.host), backend(service),
          engine(loop, backend, [this] { return std::make_unique<playback::MixerDeck>(audio); },
                 playback::freshRandom()) {}

    audio::AudioEngine audio;
    audio::OfflineOutput output;
    service::SessionStack services;
    service::Session& session;
    playback::ServiceBackend service;
    RecordingBackend backend;
    playback::PlayerEngine engine;
    TaskScope tasks;  // last: the login goes first
};

Task<void> loginAndPlay(Core& core, std::string email, std::string password) {
    const bool ok = co_await core.session.login(std::move(email), std::move(password));
    if (!ok) throw std::runtime_error("login failed: " + core.session.state().error.value_or("?"));
    core.engine.setPreferences(*core.session.state().preferences);
}

// Runs f on the logic thread and waits for its result.
template <class F> auto onLogic(RunLoop& loop, F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    loop.post([&task] { task(); });
    return result.get();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: bench-first-sound API-URL EMAIL [URL-LIST]   (password on standard input)\n";
        return 2;
    }
    const std::string apiUrl = argv[1];
    const std::string email = argv[2];
    std::string password;
    std::getline(std::cin, password);

    RunLoop loop;
    std::thread logic([&loop] { loop.run(); });
    std::unique_ptr<Core> core;
    std::mutex failureMutex;
    std::string failure;  // guarded by failureMutex
    std::atomic<bool> failed{false};
    auto fail = [&](std::string message) {
        std::lock_guard lock(failureMutex);
        if (failure.empty()) failure = std::move(message);
        failed = true;
    };

    Signal<playback::PlayerEngine::Topic>::Connection watch;
    onLogic(loop, [&] {
        core = std::make_unique<Core>(loop, apiUrl);
        watch = core->engine.changed().connect([&](playback::PlayerEngine::Topic) {
            if (core->engine.engineState() == playback::EngineState::Error)
                fail("the engine did not load: " + core->engine.engineError().value_or("?"));
        });
    });

    const Steady::time_point start = Steady::now();
    loop.post([&] {
        core->tasks.spawn(loginAndPlay(*core, email, std::move(password)), [&](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                fail(x.what());
            }
        });
    });

    std::vector<float> block(kBlockFrames * 2);
    std::optional<Steady::time_point> heard;
    for (Steady::time_point next = start; !heard && !failed; next += kBlock) {
        core->output.pull(block.data(), kBlockFrames);
        if (std::any_of(block.begin(), block.end(), [](float s) { return s != 0; }))
            heard = Steady::now();
        else if (Steady::now() - start > kGiveUp)
            fail("nothing was heard in time");
        else
            std::this_thread::sleep_until(next + kBlock);
    }

    const auto urls = onLogic(loop, [&] {
        auto list = core->backend.urls;
        watch.disconnect();
        core.reset();
        return list;
    });
    loop.quit();
    logic.join();

    if (failed) {
        std::cerr << "bench-first-sound: " << failure << '\n';
        return 1;
    }
    if (argc == 4) {
        std::ofstream out(argv[3]);
        for (const auto& url : urls) out << url << '\n';
        if (!out) {
            std::cerr << "bench-first-sound: " << argv[3] << ": cannot be written\n";
            return 1;
        }
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*heard - start).count();
    std::cout << "first_sound_ms=" << ms << " files=" << urls.size() << '\n';
    return 0;
}
