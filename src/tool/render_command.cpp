// lumora-tool render: mixes MP3s through the real crossfade player, decks and
// mixer. By default into a 16-bit stereo WAV file at 44,100 Hz, on virtual
// time; with --realtime through the sound device at real-time pace (SDL's disk
// driver puts it in a file), ending with one JSON line on how the real-time
// path held up.
#include "audio/audio_error.hpp"
#include "audio/sdl_output.hpp"
#include "playback/rotation_render.hpp"
#include "tool/subcommand.hpp"

#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace lumora::tool {
namespace {

constexpr int kRate = 44100;

int fail(const std::string& message, int status) {
    std::cerr << "lumora-tool render: " << message << '\n';
    return status;
}

std::optional<double> number(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

int renderFile(playback::RotationRender& render, const std::string& out) {
    SF_INFO info{};
    info.samplerate = render.rate;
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

// At the device's own rate, as the program plays; the JSON line tells it, for
// whoever reads back what the device got.
int renderRealtime(playback::RotationRender& render, double limitSeconds) {
    render.rate = audio::SdlOutput::preferredRate();
    playback::RealtimeResult result;
    try {
        result = playback::playRotation(render, limitSeconds);
    } catch (const audio::AudioError& e) {
        return fail(e.what(), 1);
    }
    if (!result.playable) return fail("none of the files could be played", 1);
    nlohmann::ordered_json line;
    line["seconds"] = std::round(result.seconds * 1000) / 1000;
    line["ended"] = result.ended;
    line["underruns"] = result.stats.underruns;
    line["lowestHeadroomMs"] = std::round(static_cast<double>(result.stats.lowestHeadroomFrames) * 10000 / render.rate) / 10;
    line["rate"] = render.rate;
    std::cout << line.dump() << '\n';
    return 0;
}

int runRender(const std::vector<std::string>& args) {
    playback::RotationRender render;
    render.rate = kRate;
    std::optional<std::string> out;
    std::optional<double> crossfade;
    std::optional<double> seconds;
    bool realtime = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        if (name == "--realtime") {
            realtime = true;
            continue;
        }
        if (name != "--crossfade" && name != "--out" && name != "--seconds") {
            render.files.push_back(name);
            continue;
        }
        if (i + 1 == args.size()) return fail(name + " needs a value", 2);
        const std::string& value = args[++i];
        if (name == "--out") {
            out = value;
        } else if (name == "--crossfade") {
            crossfade = number(value);
            if (!crossfade || *crossfade < 0) return fail("bad --crossfade: " + value, 2);
        } else {
            seconds = number(value);
            if (!seconds || *seconds <= 0) return fail("bad --seconds: " + value, 2);
        }
    }
    if (!crossfade || render.files.empty()) return fail("needs --crossfade SECONDS and MP3 files", 2);
    render.crossFadeSeconds = *crossfade;
    if (realtime) {
        if (out) return fail("--out does not go with --realtime: the sound goes to the device", 2);
        return renderRealtime(render, seconds.value_or(0));
    }
    if (seconds) return fail("--seconds goes with --realtime only", 2);
    if (!out || out->empty()) return fail("needs --out FILE.wav (or --realtime)", 2);
    return renderFile(render, *out);
}

} // namespace

LUMORA_SUBCOMMAND("render", "--crossfade SECONDS (--out FILE.wav | --realtime [--seconds N]) A.mp3 B.mp3 [...]",
                  &runRender);

} // namespace lumora::tool
