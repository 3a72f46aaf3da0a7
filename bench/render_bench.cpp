// Playing with crossfades, against decoding alone, in the same run:
//  - BM_RenderRotation: CPU time (all threads) to render a rotation of the given
//    files through the crossfade player, mixer decks and the offline output.
//  - BM_Mpg123Decode: CPU time of `mpg123 -t` decoding the same files.
//  - BM_ResidentPerVoice: resident memory added by each playing voice.
//   bench-render [benchmark options] -- CROSSFADE_SECONDS FILE.mp3...
#include "audio/audio_engine.hpp"
#include "audio/offline_output.hpp"
#include "base/event_loop.hpp"
#include "base/resident_memory.hpp"
#include "playback/rotation_render.hpp"

#include "rotation_bench_main.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double crossFadeSeconds = 10;
std::vector<std::string> files;

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

void BM_RenderRotation(benchmark::State& state) {
    double rendered = 0;
    for (auto _ : state) {
        std::size_t frames = 0;
        lumora::playback::RotationRender render{files, crossFadeSeconds, 44100, [&](const float* block, std::size_t count) {
                                                     benchmark::DoNotOptimize(block);
                                                     frames += count;
                                                 }};
        if (!lumora::playback::renderRotation(render)) state.SkipWithError("the rotation did not play");
        rendered = static_cast<double>(frames) / 44100;
    }
    state.counters["audio_seconds"] = rendered;
}

void BM_Mpg123Decode(benchmark::State& state) {
    for (auto _ : state) {
        const pid_t child = fork();
        if (child == 0) {
            std::vector<char*> argv{const_cast<char*>("mpg123"), const_cast<char*>("-t"), const_cast<char*>("-q")};
            for (auto& file : files) argv.push_back(file.data());
            argv.push_back(nullptr);
            execvp("mpg123", argv.data());
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("mpg123 failed");
        state.SetIterationTime(seconds(usage.ru_utime) + seconds(usage.ru_stime));
    }
}

// Voices playing at once, each filled a second ahead by the decoder thread.
void BM_ResidentPerVoice(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    double perVoiceKb = 0;
    for (auto _ : state) {
        lumora::ManualLoop loop;
        lumora::audio::AudioEngine engine(loop, 44100);
        lumora::audio::OfflineOutput output(engine);
        output.pull(4410);
        const long before = lumora::residentMemory().kb;
        std::vector<std::unique_ptr<lumora::audio::Voice>> voices;
        for (std::size_t i = 0; i < count; ++i) voices.push_back(engine.open(files[i % files.size()], {}, {}));
        for (int i = 0; i < 20; ++i) {
            loop.waitUntil([&] { return engine.settled(); });
            output.pull(4410);
        }
        perVoiceKb = static_cast<double>(lumora::residentMemory().kb - before) / static_cast<double>(count);
    }
    state.counters["resident_kb_per_voice"] = perVoiceKb;
}

} // namespace

BENCHMARK(BM_RenderRotation)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Mpg123Decode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ResidentPerVoice)->Arg(8)->Iterations(1);

int main(int argc, char** argv) {
    return lumora::bench::runRotationBenchmarks(argc, argv, "bench-render", crossFadeSeconds, files);
}
