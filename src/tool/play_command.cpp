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

#include <sndfile.h>
#include <unistd.h>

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

constexpr const char* kUsage = "--api-url URL --email EMAIL [--from LOCAL-DATETIME] --minutes N [--out FILE.wav] "
                               "[--rate HZ] [--log FILE.jsonl] [--calling-at SECONDS:TEXT]... [--silences SECONDS] "
                               "[--memory-at MINUTE]... [--seed N]   (password on standard input)";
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
    WallTime from;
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

std::optional<double> number(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Nothing when the arguments are not a valid play command.
std::optional<PlayOptions> parseArguments(const std::vector<std::string>& args) {
    PlayOptions options;
    std::optional<std::string> apiUrl, email, from, minutes, rate, silences, seed;
    const std::map<std::string, std::optional<std::string>*> slots{
        {"--api-url", &apiUrl}, {"--email", &email},         {"--from", &from},         {"--minutes", &minutes},
        {"--out", &options.out}, {"--log", &options.log}, {"--rate", &rate}, {"--silences", &silences},
        {"--seed", &seed}};
    for (std::size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 == args.size()) return std::nullopt;
        const std::string& name = args[i];
        const std::string& value = args[i + 1];
        if (name == "--calling-at") {
            const auto colon = value.find(':');
            if (colon == std::string::npos || colon + 1 == value.size()) return std::nullopt;
            const auto seconds = number(value.substr(0, colon));
            if (!seconds || *seconds < 0 || *seconds > kMostMinutes * 60) return std::nullopt;
            options.callings.push_back({std::llround(*seconds * 1000), *seconds, value.substr(colon + 1)});
            continue;
        }
        if (name == "--memory-at") {
            const auto minute = number(value);
            if (!minute || *minute < 0 || *minute > kMostMinutes) return std::nullopt;
            options.memoryAtMs.push_back(std::llround(*minute * 60'000));
            continue;
        }
        const auto slot = slots.find(name);
        if (slot == slots.end() || *slot->second) return std::nullopt;  // unknown or repeated
        *slot->second = value;
    }
    if (!apiUrl || !email || !minutes || (options.out && options.out->empty()) || (options.log && options.log->empty()))
        return std::nullopt;
    options.apiUrl = *apiUrl;
    options.email = *email;
    if (rate) {
        const auto hz = number(*rate);
        // Whole frames in every step and in every 10 ms window of the silence count,
        // so that the sound keeps pace with virtual time.
        if (!hz || *hz != std::floor(*hz) || *hz < kLowestRate || *hz > kHighestRate || std::fmod(*hz, 100) != 0)
            return std::nullopt;
        options.rate = static_cast<int>(*hz);
    }
    if (silences) {
        options.silences = number(*silences);
        if (!options.silences || *options.silences <= 0) return std::nullopt;
    }
    if (seed) {
        const auto n = number(*seed);
        if (!n || *n < 0 || *n != std::floor(*n) || *n > 9e15) return std::nullopt;
        options.seed = static_cast<std::uint64_t>(*n);
    }

    const auto length = number(*minutes);
    if (!length || *length <= 0 || *length > kMostMinutes) return std::nullopt;
    // Whole steps, so that the file holds exactly what was asked for.
    options.lengthMs = std::max<std::int64_t>(kStepMs, std::llround(*length * 60'000 / kStepMs) * kStepMs);

    if (from) {
        const auto at = playback::parseDateTime(*from);
        if (!at) return std::nullopt;
        options.from = *at;
    } else {
        options.from = std::chrono::system_clock::now();
    }

    for (const Calling& calling : options.callings)
        if (calling.atMs >= options.lengthMs) return std::nullopt;  // it would never be heard
    std::stable_sort(options.callings.begin(), options.callings.end(),
                     [](const Calling& a, const Calling& b) { return a.atMs < b.atMs; });
    for (const std::int64_t at : options.memoryAtMs)
        if (at > options.lengthMs) return std::nullopt;  // the run ends before it
    std::sort(options.memoryAtMs.begin(), options.memoryAtMs.end());
    return options;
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

// Resident memory in kB, as the kernel counts it.
long residentKb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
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
    ManualLoop loop(options.from);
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
            std::cout << "memory " << double(*memoryAt) / 60'000 << ' ' << residentKb() << '\n';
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

int runPlay(const std::vector<std::string>& args) {
    const auto options = parseArguments(args);
    if (!options) {
        std::cerr << "usage: lumora-tool play " << kUsage << '\n';
        return 2;
    }
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    try {
        play(*options, std::move(password));
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "lumora-tool play: " << e.what() << '\n';
        return 1;
    }
}

} // namespace

LUMORA_SUBCOMMAND("play", kUsage, &runPlay);

} // namespace lumora::tool
