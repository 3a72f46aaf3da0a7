// lumora-tool render: mixes MP3s through the real crossfade player, decks and
// mixer into a 16-bit stereo WAV file at 44,100 Hz, on virtual time.
#include "playback/rotation_render.hpp"
#include "tool/subcommand.hpp"

#include <sndfile.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

namespace lumora::tool {
namespace {

constexpr int kRate = 44100;

int fail(const std::string& message, int status) {
    std::cerr << "lumora-tool render: " << message << '\n';
    return status;
}

int runRender(const std::vector<std::string>& args) {
    playback::RotationRender render;
    render.rate = kRate;
    std::string out;
    bool haveCrossfade = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--crossfade" || args[i] == "--out") {
            if (i + 1 == args.size()) return fail(args[i] + " needs a value", 2);
            const std::string& value = args[++i];
            if (args[i - 1] == "--out") {
                out = value;
                continue;
            }
            char* end = nullptr;
            render.crossFadeSeconds = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !(render.crossFadeSeconds >= 0)) return fail("bad --crossfade: " + value, 2);
            haveCrossfade = true;
        } else {
            render.files.push_back(args[i]);
        }
    }
    if (!haveCrossfade || out.empty() || render.files.empty()) return fail("needs --crossfade SECONDS --out FILE.wav and MP3 files", 2);

    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> wav(sf_open(out.c_str(), SFM_WRITE, &info), &sf_close);
    if (!wav) return fail(out + ": " + sf_strerror(nullptr), 1);
    sf_command(wav.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    bool written = true;
    render.sink = [&](const float* frames, std::size_t count) {
        written = written && sf_writef_float(wav.get(), frames, static_cast<sf_count_t>(count)) == static_cast<sf_count_t>(count);
    };
    const bool finished = playback::renderRotation(render);
    if (!written) return fail(out + ": " + sf_strerror(wav.get()), 1);
    if (!finished) return fail("none of the files could be played", 1);
    return 0;
}

} // namespace

LUMORA_SUBCOMMAND("render", "--crossfade SECONDS --out FILE.wav A.mp3 B.mp3 [...]", &runRender);

} // namespace lumora::tool
