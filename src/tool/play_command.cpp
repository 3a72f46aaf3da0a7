// lumora-tool play: what the customer's store would hear. Logs in, has the
// real player engine fetch and download everything from the service, then
// plays the rotation through the real decks and mixer on virtual time that
// starts at a chosen local time, so the schedule fires as it would then. The
// mix goes to a 16-bit stereo WAV file (44,100 Hz unless asked otherwise; a
// low rate lets a week render in minutes), and every track change,
// interruption, volume change and skipped event to one JSON line. The engine
// keeps its play log in the data directory, on the virtual clock, as the
// program does. For long runs it can also count silent stretches as the
// blocks come and print its resident memory at given virtual minutes.
#include "audio/audio_engine.hpp"
#include "audio/offline_output.hpp"
#include "base/event_loop.hpp"
#include "base/instance_lock.hpp"
#include "base/resident_memory.hpp"
#include "base/task.hpp"
#include "host/app_data_dir.hpp"
#include "playback/callings.hpp"
#include "playback/loudness_trims.hpp"
#include "playback/mixer_deck.hpp"
#include "playback/play_log.hpp"
#include "playback/player_backend.hpp"
#include "playback/player_engine.hpp"
#include "playback/schedule_rules.hpp"
#include "service/api_url.hpp"
#include "service/session_stack.hpp"
#include "tool/subcommand.hpp"
#include "tool/tool_input.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora::tool {
namespace {

using playback::PlayerEngine;

constexpr int kDefaultRate = 44100;
constexpr int kLowestRate = 8000;
constexpr int kHighestRate = 48000;
constexpr std::int64_t kStepMs = 20;  // as often as a device would ask for sound (1,024 frames at 48 kHz)
constexpr double kMostMinutes = 8 * 24 * 60;  // a week from any hour, with room
// Real time, while virtual time stands still. Downloads have their own stall limits.
constexpr std::int64_t kLoginTimeoutMs = 120'000;
constexpr std::int64_t kLoadTimeoutMs = 600'000;
constexpr std::int64_t kCallingTimeoutMs = 120'000;
constexpr std::int64_t kDecoderTimeoutMs = 30'000;

struct Calling {
    std::int64_t atMs = 0;  // from the start of the WAV
    double seconds = 0;     // as given, for messages
    std::string text;
};

struct PlayOptions {
    std::string apiUrl;
    std::string email;
    std::optional<WallTime> from;  // none: now
    std::int64_t lengthMs = 0;
    std::optional<std::string> out;
    int rate = kDefaultRate;
    std::optional<std::string> log;
    std::vector<Calling> callings;  // in order of time
    std::optional<double> silences;       // report silent stretches at least this long, in seconds
    std::vector<std::int64_t> memoryAtMs;  // in order of time
    std::optional<std::uint64_t> seed;     // of the rotations' order; none: fresh each run
};

// Ends the run with status 1 and this message.
class PlayFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Declares the options on `app`; `options` is whole once they are parsed and checked.
void defineOptions(CLI::App& app, PlayOptions& options) {
    app.add_option("--api-url", options.apiUrl, "the backend service")->type_name("URL")->required();
    app.add_option("--email", options.email, "the customer's e-mail")->type_name("EMAIL")->required();
    app.add_option_function<std::string>(
           "--from",
           [&options](const std::string& text) {
               const auto at = playback::parseDateTime(text);
               if (!at) command_line::refuse("--from: needs a local date and time such as 2024-06-03T08:00");
               options.from = *at;
           },
           "the local time the run starts at (default: now)")
        ->type_name("LOCAL-DATETIME");
    app.add_option_function<double>(
           "--minutes",
           // Whole steps, so that the file holds exactly what was asked for.
           [&options](double minutes) {
               options.lengthMs = std::max<std::int64_t>(kStepMs, std::llround(minutes * 60'000 / kStepMs) * kStepMs);
           },
           "how long it plays, in virtual minutes")
        ->type_name("N")
        ->required()
        ->check(numberWhere([](double minutes) { return minutes > 0 && minutes <= kMostMinutes; },
                            "needs a number of minutes above 0, at most 8 days"));
    app.add_option("--out", options.out, "the WAV file of the mix")
        ->type_name("FILE.wav")
        ->check(CLI::Validator([](const std::string& path) { return path.empty() ? "needs a file name" : ""; }, ""));
    // Whole frames in every step and in every 10 ms window of the silence count,
    // so that the sound keeps pace with virtual time.
    app.add_option("--rate", options.rate, "the mix's sample rate (default 44100)")
        ->type_name("HZ")
        ->check(numberWhere(
            [](double hz) { return hz == std::floor(hz) && hz >= kLowestRate && hz <= kHighestRate && std::fmod(hz, 100) == 0; },
            "needs a rate from 8000 to 48000 Hz in steps of 100"));
    app.add_option("--log", options.log, "one JSON line per happening")
        ->type_name("FILE.jsonl")
        ->check(CLI::Validator([](const std::string& path) { return path.empty() ? "needs a file name" : ""; }, ""));
    app.add_option_function<std::vector<std::string>>(
           "--calling-at",
           [&options](const std::vector<std::string>& values) {
               for (const std::string& value : values) {
                   const auto colon = value.find(':');
                   const auto seconds = finiteNumber(value.substr(0, colon));
                   if (colon == std::string::npos || colon + 1 == value.size() || !seconds || *seconds < 0 ||
                       *seconds > kMostMinutes * 60)
                       command_line::refuse("--calling-at: needs SECONDS:TEXT, a second of the run and a text");
                   options.callings.push_back({std::llround(*seconds * 1000), *seconds, value.substr(colon + 1)});
               }
           },
           "announce a calling with this text at this second")
        ->type_name("SECONDS:TEXT")
        ->allow_extra_args(false);  // one value each time
    app.add_option("--silences", options.silences, "print every silent stretch of at least this many seconds")
        ->type_name("SECONDS")
        ->check(numberWhere([](double seconds) { return seconds > 0; }, "needs a number of seconds above 0"));
    app.add_option_function<std::vector<std::string>>(
           "--memory-at",
           [&options](const std::vector<std::string>& values) {
               for (const std::string& value : values)
                   options.memoryAtMs.push_back(std::llround(*finiteNumber(value) * 60'000));
           },
           "print the resident memory when the run reaches this minute")
        ->type_name("MINUTE")
        ->allow_extra_args(false)
        ->check(numberWhere([](double minute) { return minute >= 0 && minute <= kMostMinutes; },
                            "needs a minute from 0, at most 8 days"));
    addSeedOption(app, options.seed);

    app.final_callback([&options] {
        for (const Calling& calling : options.callings)
            if (calling.atMs >= options.lengthMs) command_line::refuse("--calling-at: after the end of the run");
        std::stable_sort(options.callings.begin(), options.callings.end(),
                         [](const Calling& a, const Calling& b) { return a.atMs < b.atMs; });
        for (const std::int64_t at : options.memoryAtMs)
            if (at > options.lengthMs) command_line::refuse("--memory-at: after the end of the run");
        std::sort(options.memoryAtMs.begin(), options.memoryAtMs.end());
    });
}

const char* typeName(PlayerEngine::Happening::Type type) {
    using Type = PlayerEngine::Happening::Type;
    switch (type) {
    case Type::Track: return "track";
    case Type::InterruptionStart: return "interruption-start";
    case Type::InterruptionEnd: return "interruption-end";
    case Type::Volume: return "volume";
    case Type::Skipped: return "skipped";
    case Type::OnAir: return "on-air";
    case Type::OffAir: return "off-air";
    case Type::Unsounded: return "unsounded";
    }
    return "";
}

// One JSON line per happening, `t` in seconds from the start of the WAV.
std::string logLine(const PlayerEngine::Happening& happening, std::int64_t nowMs) {
    using Type = PlayerEngine::Happening::Type;
    service::Json line = service::Json::object();
    line["t"] = static_cast<double>(nowMs) / 1000.0;
    line["type"] = typeName(happening.type);
    if (happening.track) {
        line["id"] = happening.track->id;
        line["title"] = happening.track->title;
    }
    switch (happening.type) {
    case Type::InterruptionStart:
        line["label"] = happening.label;
        line["volume"] = happening.volume;
        break;
    case Type::InterruptionEnd: line["label"] = happening.label; break;
    case Type::Volume: line["volume"] = happening.volume; break;
    case Type::Skipped:
        // The label the interruption would have had, so that one filter finds a setting's every line.
        line["id"] = happening.id;
        line["label"] = happening.label;
        break;
    case Type::OffAir: line["ended"] = playback::playEndName(happening.ended); break;
    case Type::Unsounded:
        line["id"] = happening.item.id;
        line["title"] = happening.item.title;
        line["ended"] = playback::playEndName(happening.item.ended);
        break;
    case Type::Track:
    case Type::OnAir: break;
    }
    return line.dump(-1, ' ', false, service::Json::error_handler_t::replace);
}

template <class T> Task<void> into(Task<T> task, std::optional<T>& out) { out = co_await task; }

Task<void> announce(playback::Callings& callings, std::string text, bool& done) {
    co_await callings.announce(std::move(text));
    done = true;
}

std::string messageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Finds the silent stretches of the mix as its blocks come, keeping nothing of
// them, and prints each one of at least `shortest` seconds on standard output:
// "silence AT SECONDS", AT from the start of the run. A 10 ms window quieter
// than about -46 dBFS (the music plays near -20) is silent.
class SilenceCounter {
public:
    SilenceCounter(int rate, double shortest) : window_(static_cast<std::size_t>(rate) / 100), shortest_(shortest) {}

    // `frames` stereo frames starting at `atMs`, a whole number of windows.
    void add(const float* block, std::size_t frames, std::int64_t atMs) {
        for (std::size_t w = 0; w + window_ <= frames; w += window_, atMs += 10) {
            double sum = 0;
            for (std::size_t i = 2 * w; i < 2 * (w + window_); ++i) sum += double(block[i]) * block[i];
            if (sum < kSilentMeanSquare * double(2 * window_)) {
                if (startMs_ < 0) startMs_ = atMs;
            } else {
                finish(atMs);
            }
        }
    }
    // Ends a stretch that is still silent at `atMs`.
    void finish(std::int64_t atMs) {
        if (startMs_ >= 0 && double(atMs - startMs_) / 1000 >= shortest_)
            std::cout << "silence " << double(startMs_) / 1000 << ' ' << double(atMs - startMs_) / 1000 << '\n';
        startMs_ = -1;
    }

private:
    static constexpr double kSilentMeanSquare = 0.005 * 0.005;
    std::size_t window_;
    double shortest_;
    std::int64_t startMs_ = -1;  // of the silent stretch under way; -1: none
};

void play(const PlayOptions& options, std::string password) {
    const std::string url = service::resolveApiUrl(options.apiUrl);
    // It plays and writes the player's files: never beside a player that runs.
    const InstanceLock lock(host::applicationDataDir());

    // The output files first: a bad path fails before any work.
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> wav(nullptr, &sf_close);
    if (options.out) {
        SF_INFO info{};
        info.samplerate = options.rate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        wav.reset(sf_open(options.out->c_str(), SFM_WRITE, &info));
        if (!wav) throw PlayFailure(*options.out + ": " + sf_strerror(nullptr));
        sf_command(wav.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
    std::ofstream log;
    if (options.log) {
        log.open(*options.log, std::ios::binary | std::ios::trunc);
        if (!log) throw PlayFailure(*options.log + ": cannot be written");
    }

    // One loop for everything: its wall clock reads `from` when the WAV starts,
    // and stands still while the service is asked and files arrive.
    ManualLoop loop(options.from.value_or(std::chrono::system_clock::now()));
    audio::AudioEngine audio(loop, options.rate);
    audio::OfflineOutput output(audio);
    service::SessionStack services(loop, url);
    service::Session& session = services.session;

    {
        TaskScope tasks;
        std::optional<bool> loggedIn;
        std::optional<std::string> error;
        tasks.spawn(into(session.login(options.email, std::move(password)), loggedIn),
                    [&error](std::exception_ptr e) { error = messageOf(e); });
        if (!loop.waitUntil([&] { return loggedIn || error; }, kLoginTimeoutMs))
            throw PlayFailure("login at " + url + " failed: the service did not answer in time");
        if (!error && !*loggedIn) error = session.loginFailure().value_or("Erro ao fazer login");
        if (error) throw PlayFailure("login at " + url + " failed: " + *error);
        loop.waitUntil([&] { return !session.saving(); }, kLoginTimeoutMs);
    }
    const service::CustomerPreferences preferences = *session.state().preferences;
    if (preferences.playlists.empty()) throw PlayFailure("the customer has no playlists: there is nothing to play");

    // Each file is measured as it arrives, while time stands still, so every
    // file plays with its loudness trim from its first note.
    playback::LoudnessTrims trims(loop, services.pool);
    playback::ServiceBackend backend(services.api, services.host, &trims, playback::Measuring::BeforeUse);
    auto makeDeck = [&audio, &trims]() -> std::unique_ptr<playback::Deck> {
        return std::make_unique<playback::MixerDeck>(audio, &trims);
    };
    const playback::PlayLog playLog(host::applicationDataDir() / "logs");
    playLog.removeOldFiles(loop.clock().wallNow());
    PlayerEngine engine(loop, backend, makeDeck, options.seed ? playback::Random(*options.seed) : playback::freshRandom(), &playLog, playback::SilenceWatchdog::probeOf(audio));
    bool logWritten = true;
    const auto logging = engine.happenings().connect([&](const PlayerEngine::Happening& happening) {
        if (log.is_open()) logWritten = logWritten && (log << logLine(happening, loop.nowMs()) << '\n');
    });
    playback::Callings callings(backend, [&engine](const std::string& path) { engine.playCalling(path); });
    TaskScope announcements;  // ends before `callings`

    engine.setDownloadsBeforePlaying();  // the run is the same on every start with a seed
    engine.setPreferences(preferences);
    const auto loadEnded = [&] {
        return engine.engineState() == playback::EngineState::Ready ||
               engine.engineState() == playback::EngineState::Error;
    };
    if (!loop.waitUntil(loadEnded, kLoadTimeoutMs)) throw PlayFailure("the player did not finish loading in time");
    if (engine.engineState() == playback::EngineState::Error)
        throw PlayFailure("the player could not load: " + engine.engineError().value_or(""));
    if (engine.localFiles().empty()) throw PlayFailure("none of the files could be downloaded");

    const std::size_t stepFrames = static_cast<std::size_t>(options.rate) * kStepMs / 1000;
    std::vector<float> block(stepFrames * 2);
    auto calling = options.callings.begin();
    auto memoryAt = options.memoryAtMs.begin();
    const auto tellMemory = [&] {
        for (; memoryAt != options.memoryAtMs.end() && *memoryAt <= loop.nowMs(); ++memoryAt)
            std::cout << "memory " << double(*memoryAt) / 60'000 << ' ' << residentMemory().kb << '\n';
    };
    std::optional<SilenceCounter> silences;
    if (options.silences) silences.emplace(options.rate, *options.silences);
    while (loop.nowMs() < options.lengthMs) {
        tellMemory();
        for (; calling != options.callings.end() && calling->atMs <= loop.nowMs(); ++calling) {
            bool done = false;
            std::optional<std::string> failure;
            announcements.spawn(announce(callings, calling->text, done), [&](std::exception_ptr e) {
                failure = messageOf(e);
                done = true;
            });
            if (!loop.waitUntil([&] { return done; }, kCallingTimeoutMs)) {
                announcements.cancelAll();  // it would land at some later moment
                failure = "the service did not answer in time";
            }
            if (failure) std::cerr << "lumora-tool play: calling at " << calling->seconds << " s: " << *failure << '\n';
        }
        // Everything the decoder had to tell reaches the player before time moves.
        if (!loop.waitUntil([&audio] { return audio.settled(); }, kDecoderTimeoutMs))
            throw PlayFailure("the audio decoder did not keep up");
        output.pull(block.data(), stepFrames);
        if (silences) silences->add(block.data(), stepFrames, loop.nowMs());
        const auto frames = static_cast<sf_count_t>(stepFrames);
        if (wav && sf_writef_float(wav.get(), block.data(), frames) != frames)
            throw PlayFailure(*options.out + ": " + sf_strerror(wav.get()));
        loop.advance(kStepMs);
    }
    if (silences) silences->finish(loop.nowMs());
    tellMemory();
    if (log.is_open()) {
        log.flush();
        if (!logWritten || !log) throw PlayFailure(*options.log + ": cannot be written");
    }
}

int runPlay(const PlayOptions& options) {
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    try {
        play(options, std::move(password));
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "lumora-tool play: " << e.what() << '\n';
        return 1;
    }
}

std::function<int()> definePlay(CLI::App& app) {
    auto options = std::make_shared<PlayOptions>();
    defineOptions(app, *options);
    return [options] { return runPlay(*options); };
}

} // namespace

LUMORA_SUBCOMMAND("play",
                  "--api-url URL --email EMAIL [--from LOCAL-DATETIME] --minutes N [--out FILE.wav] [--rate HZ] "
                  "[--log FILE.jsonl] [--calling-at SECONDS:TEXT]... [--silences SECONDS] [--memory-at MINUTE]... "
                  "[--seed N]   (password on standard input)",
                  "play what the customer's store would hear, on virtual time, into a WAV file and a log",
                  &definePlay);

} // namespace lumora::tool
