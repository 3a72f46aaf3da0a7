// lumora-tool loudness: each file's loudness and the trim it plays with, one
// line per file, measured once and then read from the file kept beside it.
#include "audio/audio_error.hpp"
#include "audio/loudness.hpp"
#include "tool/subcommand.hpp"

#include <fmt/format.h>

#include <cmath>
#include <iostream>
#include <memory>

namespace lumora::tool {
namespace {

int runLoudness(const std::vector<std::string>& files) {
    bool failed = false;
    for (const auto& path : files) {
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

std::function<int()> defineLoudness(CLI::App& app) {
    auto files = std::make_shared<std::vector<std::string>>();
    app.add_option("FILE.mp3", *files, "the files to measure")->type_name("");
    app.final_callback([files] {
        if (files->empty()) command_line::refuse("needs MP3 files");
    });
    return [files] { return runLoudness(*files); };
}

} // namespace

LUMORA_SUBCOMMAND("loudness", "FILE.mp3 [...]",
                  "print each file's loudness and the trim it plays with, measured once and kept beside the file",
                  &defineLoudness);

} // namespace lumora::tool
