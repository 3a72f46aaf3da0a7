// lumora-tool render: mixes MP3s through the real crossfade player, decks and
// mixer. By default into a 16-bit stereo WAV file at 44,100 Hz, on virtual
// time; with --realtime through the sound device at real-time pace (SDL's disk
// driver puts it in a file), ending with one JSON line on how the real-time
// path held up.
#include "audio/audio_error.hpp"
#include "audio/sdl_output.hpp"
#include "playback/rotation_render.hpp"
#include "tool/subcommand.hpp"
#include "tool/tool_input.hpp"

#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumora::tool {
namespace {

// The rate of the WAV file; --realtime replaces it with the device's preferred rate.
constexpr int kRate = 44100;

// Returns the status so that callers can write return fail(...).
int fail(const std::string& message, int status) {
    std::cerr << "lumora-tool render: " << message << '\n';
    return status;
}

struct RenderArgs {
    std::vector<std::string> files;
    double crossfade = 0;
    std::optional<std::string> out;
    bool realtime = false;
    std::optional<double> seconds;
};

int renderFile(playback::RotationRender& render, const std::string& out) {
    SF_INFO info{};
    info.samplerate = render.rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // sf_close runs only if sf_open succeeded, since unique_ptr skips its deleter for null.
    // sf_strerror(nullptr) then gives the reason the open failed.
    const std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> wav(sf_open(out.c_str(), SFM_WRITE, &info), &sf_close);
    if (!wav) return fail(out + ": " + sf_strerror(nullptr), 1);
    // Float samples beyond -1..1 are clipped when converted to 16 bits instead of wrapping around.
    sf_command(wav.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    bool written = true;
    render.sink = [&](const float* frames, std::size_t count) {
        // After the first short write, written stays false and the short-circuit skips every later
        // write.
        written = written && sf_writef_float(wav.get(), frames, static_cast<sf_count_t>(count)) == static_cast<sf_count_t>(count);
    };
    const bool finished = playback::renderRotation(render);
    // A write failure is reported ahead of "nothing played", because it says more about a run that
    // ended early.
    if (!written) return fail(out + ": " + sf_strerror(wav.get()), 1);
    if (!finished) return fail("none of the files could be played", 1);
    return 0;
}

// At the device's own rate, as the program plays; the JSON line tells it, for
// whoever reads back what the device got.
int renderRealtime(playback::RotationRender& render, double limitSeconds) {
    // Set before playRotation, so that the JSON line's rate and headroom both use the device's
    // rate.
    render.rate = audio::SdlOutput::preferredRate();
    playback::RealtimeResult result;
    try {
        // Only AudioError is turned into a message here; any other exception leaves this function.
        result = playback::playRotation(render, limitSeconds);
    } catch (const audio::AudioError& e) {
        return fail(e.what(), 1);
    }
    if (!result.playable) return fail("none of the files could be played", 1);
    nlohmann::ordered_json line;
    // Rounded to the millisecond: 12.34567 gives 12.346.
    line["seconds"] = std::round(result.seconds * 1000) / 1000;
    line["ended"] = result.ended;
    line["underruns"] = result.stats.underruns;
    // Frames become milliseconds with one decimal: 441 frames at 44,100 Hz gives 441 × 10000 /
    // 44100 = 100, rounded and divided by 10, so 10.0 ms.
    line["lowestHeadroomMs"] = std::round(static_cast<double>(result.stats.lowestHeadroomFrames) * 10000 / render.rate) / 10;
    line["rate"] = render.rate;
    std::cout << line.dump() << '\n';
    return 0;
}

int runRender(const RenderArgs& args) {
    playback::RotationRender render;
    render.rate = kRate;
    render.files = args.files;
    render.crossFadeSeconds = args.crossfade;
    // Without --seconds, 0 is passed as the limit.
    if (args.realtime) return renderRealtime(render, args.seconds.value_or(0));
    // out is always set here, because the final callback refuses a run that has no --realtime and
    // no --out.
    return renderFile(render, *args.out);
}

std::function<int()> defineRender(CLI::App& app) {
    auto args = std::make_shared<RenderArgs>();
    app.add_option("--crossfade", args->crossfade, "the crossfade's length")
        ->type_name("SECONDS")
        ->required()
        ->check(numberWhere([](double seconds) { return seconds >= 0; }, "needs a number of seconds from 0"));
    CLI::Option* out = app.add_option("--out", args->out, "the WAV file")->type_name("FILE.wav");
    CLI::Option* realtime =
        app.add_flag("--realtime", args->realtime, "through the sound device, in real time")->excludes(out);
    // --seconds is only accepted together with --realtime.
    app.add_option("--seconds", args->seconds, "with --realtime: stop after N seconds")
        ->type_name("N")
        ->needs(realtime)
        ->check(numberWhere([](double seconds) { return seconds > 0; }, "needs a number of seconds above 0"));
    // A required positional list of one or more files, played in the order given.
    app.add_option("A.mp3", args->files, "the files, played in this order")->type_name("")->required();
    app.final_callback([args] {
        // An empty --out is refused too, since the WAV needs a file name.
        if (!args->realtime && (!args->out || args->out->empty())) command_line::refuse("needs --out FILE.wav (or --realtime)");
    });
    return [args] { return runRender(*args); };
}

} // namespace

LUMORA_SUBCOMMAND("render", "--crossfade SECONDS (--out FILE.wav | --realtime [--seconds N]) A.mp3 B.mp3 [...]",
                  "mix MP3s through the real crossfade player into a WAV file, or through the sound device",
                  &defineRender);

} // namespace lumora::tool
