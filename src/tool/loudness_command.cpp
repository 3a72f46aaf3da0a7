// lumora-tool loudness: each file's loudness and the trim it plays with, one
// line per file, measured once and then read from the file kept beside it.
#include "audio/audio_error.hpp"
#include "audio/loudness.hpp"
#include "tool/subcommand.hpp"

#include <fmt/format.h>

#include <cmath>
#include <iostream>

namespace lumora::tool {
namespace {

int runLoudness(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::cerr << "lumora-tool loudness: needs MP3 files\n";
        return 2;
    }
    bool failed = false;
    for (const auto& path : args) {
        try {
            const auto [measure, fromCache] = audio::loudnessOf(path);
            const std::string lufs = measure.lufs ? fmt::format("{:.1f} LUFS", *measure.lufs) : "no loudness";
            std::cout << fmt::format("{}\t{}\t{:.1f} dBTP\ttrim {:+.1f} dB\t{}\n", path, lufs, measure.peakDb,
                                     20 * std::log10(audio::trimFor(measure)), fromCache ? "cached" : "measured");
        } catch (const audio::AudioError& e) {
            // The decoder's message names the file.
            std::cerr << "lumora-tool loudness: " << e.what() << '\n';
            failed = true;
        }
    }
    return failed ? 1 : 0;
}

} // namespace

LUMORA_SUBCOMMAND("loudness", "FILE.mp3 [...]", &runLoudness);

} // namespace lumora::tool
