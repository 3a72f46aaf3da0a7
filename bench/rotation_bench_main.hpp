// The command line of the rotation benchmarks: Google Benchmark's own options,
// then `-- CROSSFADE_SECONDS FILE.mp3...`, read into the benchmark's settings
// before every registered benchmark runs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace lumora::bench {

inline int runRotationBenchmarks(int argc, char** argv, const char* name, double& crossFadeSeconds,
                                 std::vector<std::string>& files) {
    int split = 1;
    while (split < argc && std::strcmp(argv[split], "--") != 0) ++split;
    if (argc - split < 3) {
        std::cerr << "usage: " << name << " [benchmark options] -- CROSSFADE_SECONDS FILE.mp3...\n";
        return 2;
    }
    crossFadeSeconds = std::stod(argv[split + 1]);
    files.assign(argv + split + 2, argv + argc);
    int benchArgc = split;
    benchmark::Initialize(&benchArgc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace lumora::bench
