// The silence watchdog's cost: CPU time (all threads) to render ten minutes of
// rotation through the player engine on mixer decks into the offline output,
// with the watchdog reading that output and without it, one after the other in
// every round (the order alternating between rounds), so both see the same
// machine. The engine's load is not counted.
//   bench-watchdog [benchmark options] -- CROSSFADE_SECONDS FILE.mp3...
#include "audio/audio_engine.hpp"
#include "audio/offline_output.hpp"
#include "base/event_loop.hpp"
#include "fakes/file_backend.hpp"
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

// CPU milliseconds to render ten minutes once the engine is ready.
double render(bool watchdog) {
    ManualLoop loop;
    audio::AudioEngine audio(loop, kRate);
    audio::OfflineOutput output(audio);
    // One playlist of the given files, "downloaded" where they lie.
    fakes::FileBackend backend(loop);
    for (std::size_t i = 0; i < files.size(); ++i) {
        backend.files[std::to_string(i)] = files[i];
        backend.items.push_back({{"type", 1}, {"item_id", std::to_string(i)}, {"playlist_id", "p1"}, {"title", files[i]}});
    }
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
