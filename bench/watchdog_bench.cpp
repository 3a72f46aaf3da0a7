// The silence watchdog's cost: CPU time (all threads) to render ten minutes of
// rotation through the player engine on mixer decks into the offline output,
// with the watchdog reading that output and without it, one after the other in
// every round (the order alternating between rounds), so both see the same
// machine. The engine's load is not counted.
//   bench-watchdog [benchmark options] -- CROSSFADE_SECONDS FILE.mp3...
#include "audio/audio_engine.hpp"
#include "audio/offline_output.hpp"
#include "base/event_loop.hpp"
#include "playback/mixer_deck.hpp"
#include "playback/player_backend.hpp"
#include "playback/player_engine.hpp"

#include "rotation_bench_main.hpp"

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace lumora;

constexpr int kRate = 44100;
constexpr int kStepMs = 10;
constexpr int kRenderMs = 10 * 60 * 1000;

double crossFadeSeconds = 10;
std::vector<std::string> files;
bool watchdogFirst = false;  // alternates from round to round

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// One playlist of the given files, "downloaded" where they lie.
class FileBackend final : public playback::PlayerBackend {
public:
    explicit FileBackend(EventLoop& loop) : loop_(loop) {}

    Task<service::Json> playlistItems(std::string) override {
        co_await later();
        service::Json items = service::Json::array();
        for (std::size_t i = 0; i < files.size(); ++i)
            items.push_back({{"type", 1}, {"item_id", std::to_string(i)}, {"playlist_id", "p1"}, {"title", files[i]}});
        co_return items;
    }
    Task<service::Metadata> metadata(std::string) override {
        co_await later();
        throw service::ApiError("Request failed with status code 404", 404);
    }
    Task<std::string> downloadUrl(std::string id) override {
        co_await later();
        co_return "http://127.0.0.1:9/" + id;
    }
    Task<std::string> downloadTrack(std::string, std::string trackId, std::string) override {
        co_await later();
        co_return files.at(std::stoul(trackId));
    }
    Task<service::Json> createCalling(std::string) override { throw std::runtime_error("no callings here"); }

private:
    Async<void> later() {
        return Async<void>(loop_, [this](Resolver<void> done) -> std::function<void()> {
            loop_.post([done]() mutable { done.resolve(); });
            return [] {};
        });
    }
    EventLoop& loop_;
};

// CPU milliseconds to render ten minutes once the engine is ready.
double render(bool watchdog) {
    ManualLoop loop;
    audio::AudioEngine audio(loop, kRate);
    audio::OfflineOutput output(audio);
    FileBackend backend(loop);
    playback::PlayerEngine engine(
        loop, backend, [&] { return std::make_unique<playback::MixerDeck>(audio); }, playback::Random(1), nullptr,
        watchdog ? playback::SilenceWatchdog::probeOf(audio) : playback::SilenceWatchdog::OutputProbe{});
    const service::Json prefs = {
        {"playlists", {{{"id", "p1"}, {"name", "Lista"}, {"updated_at", "x"}}}},
        {"player_configurations", {{"music_volume", 100}, {"event_volume", 100}, {"cross_fade", crossFadeSeconds}}}};
    engine.setPreferences(service::CustomerPreferences::read(prefs));
    if (!loop.waitUntil([&] { return engine.engineState() == playback::EngineState::Ready; }, 60000))
        throw std::runtime_error("the engine did not get ready");

    const double start = cpuMs();
    constexpr std::size_t kStepFrames = kRate * kStepMs / 1000;
    for (int ms = 0; ms < kRenderMs; ms += kStepMs) {
        loop.waitUntil([&] { return audio.settled(); });
        benchmark::DoNotOptimize(output.pull(kStepFrames));
        loop.advance(kStepMs);
    }
    return cpuMs() - start;
}

void BM_WatchdogCost(benchmark::State& state) {
    double with = 0, without = 0;
    for (auto _ : state) {
        if (watchdogFirst) {
            with = render(true);
            without = render(false);
        } else {
            without = render(false);
            with = render(true);
        }
        watchdogFirst = !watchdogFirst;
        state.SetIterationTime((with + without) / 1e3);
    }
    state.counters["with_ms"] = with;
    state.counters["without_ms"] = without;
    state.counters["ratio"] = with / without;
}

} // namespace

BENCHMARK(BM_WatchdogCost)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    return lumora::bench::runRotationBenchmarks(argc, argv, "bench-watchdog", crossFadeSeconds, files);
}
