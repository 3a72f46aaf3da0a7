// Faults a shop's player meets, each played by the real engine on mixer decks
// into the offline output on virtual time, with the silence watchdog reading
// that output and the play log written to a temporary folder: a file that
// decodes to digital silence, a file cut in the middle, the wall clock jumping
// forward. Each is judged by the rendered sound (every silent stretch) and by
// the play log. The sound device going away and coming back is played in real
// time through SDL's disk driver.
#include "audio/sdl_output.hpp"
#include "base/event_loop.hpp"
#include "base/worker_pool.hpp"
#include "fakes/file_backend.hpp"
#include "playback/loudness_trims.hpp"
#include "playback/mixer_deck.hpp"
#include "playback/play_log.hpp"
#include "playback/player_backend.hpp"
#include "playback/player_engine.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/zone_guard.hpp"
#include "unit/audio/offline_rig.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

using namespace lumora;
using playback::PlayEnd;
using playback::PlayRecord;
namespace fs = std::filesystem;

namespace {

constexpr int kRate = test::OfflineRig::kRate;
// 2026-03-02 10:00:00 UTC, a Monday; 07:00 in the store's zone.
const WallTime kStart = WallTime{} + std::chrono::seconds(1772445600);
constexpr const char* kZone = "<-03>3";
// Below this a 50 ms window counts as silence (about -46 dBFS; the tones play near -12).
constexpr double kSilence = 0.005;
constexpr double kWindow = 0.05;

// A silent stretch of the rendered output, in seconds from the start.
struct Stretch {
    double from = 0;
    double seconds = 0;
};

// Every run of silent 50 ms windows in the frames, longest first.
std::vector<Stretch> silences(const test::Frames& frames) {
    const std::size_t window = static_cast<std::size_t>(kWindow * kRate);
    std::vector<Stretch> out;
    std::size_t run = 0;
    const std::size_t windows = frames.size() / 2 / window;
    for (std::size_t w = 0; w <= windows; ++w) {
        bool silent = false;
        if (w < windows) {
            double sum = 0;
            for (std::size_t i = 2 * w * window; i < 2 * (w + 1) * window; ++i) sum += double(frames[i]) * frames[i];
            silent = std::sqrt(sum / double(2 * window)) < kSilence;
        }
        if (silent) {
            ++run;
        } else if (run > 0) {
            out.push_back({double(w - run) * kWindow, double(run) * kWindow});
            run = 0;
        }
    }
    std::sort(out.begin(), out.end(), [](const Stretch& a, const Stretch& b) { return a.seconds > b.seconds; });
    return out;
}

double longest(const std::vector<Stretch>& stretches) { return stretches.empty() ? 0 : stretches.front().seconds; }

double secondsBetween(WallTime a, WallTime b) { return std::chrono::duration<double>(b - a).count(); }

// The store: the real engine on mixer decks over the offline rig, its play log
// in a temporary folder and a watchdog reading the rig's output.
class Store : public ::testing::Test {
protected:
    Store() { rig.loop.virtualClock().stepWall(std::chrono::duration_cast<std::chrono::milliseconds>(kStart - WallTime{})); }

    // A music track of the playlist, `seconds` long, from `file`.
    void track(const std::string& id, const fs::path& file, double seconds) {
        backend.files[id] = file;
        backend.items.push_back({{"type", 1}, {"item_id", id}, {"playlist_id", "p1"}, {"title", "Faixa " + id},
                                 {"duration", seconds}});
    }
    fs::path tone(const std::string& name, double seconds, const std::string& lameOptions = "-b 128") {
        return test::makeTone(sounds.path(), name, {.seconds = seconds, .amplitude = 0.3, .lameOptions = lameOptions});
    }
    // An MP3 that decodes to digital silence.
    fs::path silence(const std::string& name, double seconds) {
        const fs::path wav = sounds.path() / (name + ".wav"), mp3 = sounds.path() / name;
        test::run(fmt::format("sox -D -q -n -r 44100 -c 2 -b 16 '{}' trim 0 {}", wav.string(), seconds));
        test::run(fmt::format("lame --quiet -b 128 '{}' '{}'", wav.string(), mp3.string()));
        return mp3;
    }
    // Makes the engine, hands it the preferences and waits until it is ready.
    void start(service::Json settings = service::Json::array(), service::Json events = service::Json::array()) {
        engine = std::make_unique<playback::PlayerEngine>(
            rig.loop, backend, [this] { return std::make_unique<playback::MixerDeck>(rig.engine); }, playback::Random(5),
            &playLog, playback::SilenceWatchdog::probeOf(rig.engine));
        service::Json prefs = {{"playlists", {{{"id", "p1"}, {"name", "Lista"}, {"updated_at", "x"}}}},
                               {"events", events},
                               {"events_settings", settings},
                               {"player_configurations", {{"music_volume", 100}, {"event_volume", 100}, {"cross_fade", 0}}}};
        engine->setPreferences(service::CustomerPreferences::read(prefs));
        ASSERT_TRUE(rig.loop.waitUntil([&] { return engine->engineState() == playback::EngineState::Ready; }, 30000));
    }
    // The play log's lines, every day file in order (the engine ends first, so
    // that the item on air is written).
    std::vector<PlayRecord> stopAndReadLog() {
        engine.reset();
        std::vector<fs::path> days;
        if (fs::exists(playLog.folder()))
            for (const auto& entry : fs::directory_iterator(playLog.folder())) days.push_back(entry.path());
        std::sort(days.begin(), days.end());
        std::vector<PlayRecord> out;
        for (const auto& day : days) {
            const auto read = playback::readPlayDay(day);
            EXPECT_EQ(read.skipped, 0);
            out.insert(out.end(), read.records.begin(), read.records.end());
        }
        return out;
    }
    // Each line of an item on air starts where the one before ended. A file
    // that failed or was found silent before it sounded has a line of no
    // length, stamped when that was noticed: it must fall within the run, and
    // takes no time.
    static void expectTiled(const std::vector<PlayRecord>& lines) {
        const PlayRecord* before = nullptr;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const PlayRecord& line = lines[i];
            SCOPED_TRACE(testing::Message() << "line " << i << " (" << line.id << ")");
            if ((line.ended == PlayEnd::Failed || line.ended == PlayEnd::Missed || line.ended == PlayEnd::Silent) &&
                line.start == line.end) {
                EXPECT_GE(line.start, lines.front().start);
                EXPECT_LE(line.end, lines.back().end);
                continue;
            }
            if (before) {
                EXPECT_NEAR(secondsBetween(before->end, line.start), 0, 0.05) << "after " << before->id;
            }
            before = &line;
        }
    }

    test::ZoneGuard zone{kZone};
    test::LogCapture log;
    test::TempDir sounds;
    test::TempDir data;
    test::OfflineRig rig;
    fakes::FileBackend backend{rig.loop};
    playback::PlayLog playLog{data.path() / "logs"};
    std::unique_ptr<playback::PlayerEngine> engine;
};

} // namespace

// A file that decodes to digital silence, not measured yet, is ended by the
// watchdog after 8 s of it; the warning names it, its line says "watchdog",
// the next track plays.
TEST_F(Store, AFileThatDecodesToSilenceIsEndedAfterEightSeconds) {
    track("a", tone("a.mp3", 6), 6);
    track("mute", silence("mute.mp3", 30), 30);
    track("b", tone("b.mp3", 6), 6);
    start();
    rig.play(60);

    const auto stretches = silences(rig.played);
    // 8 s, then at most one more check (0.5 s) before the watchdog acts, and a window's margin.
    EXPECT_LE(longest(stretches), 8.55);
    EXPECT_GE(longest(stretches), 7.5) << "the silent file played until the watchdog ended it";

    const auto lines = stopAndReadLog();
    ASSERT_GE(lines.size(), 5u);
    expectTiled(lines);
    int muted = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].id != "mute") continue;
        ++muted;
        SCOPED_TRACE(testing::Message() << "line " << i);
        EXPECT_EQ(lines[i].ended, PlayEnd::Watchdog);
        EXPECT_NEAR(secondsBetween(lines[i].start, lines[i].end), 8.25, 0.3);
        ASSERT_LT(i + 1, lines.size());
        EXPECT_NE(lines[i + 1].id, "mute") << "the next track plays";
    }
    EXPECT_GE(muted, 2);
    EXPECT_EQ(log.count("Silence while playing \"Faixa mute\": the track is silent; recovering"), muted);
    EXPECT_EQ(log.count("Silence while playing"), muted) << "nothing else stalled";
}

// Silence somebody asked for: the music muted, or its volume at 0, for longer
// than the watchdog's limit. The track plays on: no stall, no skip.
TEST_F(Store, AMutedOrSilencedMusicIsNeverTakenForAStall) {
    for (const bool mute : {true, false}) {
        SCOPED_TRACE(mute ? "muted" : "volume 0");
        track(mute ? "a" : "b", tone(mute ? "a.mp3" : "b.mp3", 40), 40);
        start();
        rig.play(1);
        if (mute)
            engine->toggleMute();
        else
            engine->setMusicVolume(0);
        const std::size_t from = rig.now() + 44100;  // the volume ramps down within a second
        rig.play(20);
        EXPECT_TRUE(engine->isPlaying());
        EXPECT_NEAR(engine->position(), 21, 0.5);
        EXPECT_EQ(log.count("Silence while playing"), 0);
        EXPECT_GE(longest(silences(test::Frames(rig.played.begin() + 2 * std::ptrdiff_t(from), rig.played.end()))), 19)
            << "it was silent indeed";
        const auto lines = stopAndReadLog();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].ended, PlayEnd::Interrupted);
        fs::remove_all(playLog.folder());
        backend.items.clear();
    }
}

// An MP3 cut to half its bytes. With a LAME tag the decoder knows it is short
// and refuses it at load ("failed"); without one it plays what is left and
// ends. Either way the next track follows at once.
TEST_F(Store, AFileCutInTheMiddleNeverLeavesTheStoreSilent) {
    struct Cut {
        const char* name;
        const char* lameOptions;
        PlayEnd ended;
        double seconds;  // on air
    };
    const Cut cuts[] = {
        {"tagged", "-b 128", PlayEnd::Failed, 0},
        {"untagged", "-b 128 -t", PlayEnd::Finished, 5},
    };
    track("a", tone("a.mp3", 6), 6);
    for (const Cut& cut : cuts) {
        const auto file = tone(std::string(cut.name) + ".mp3", 10, cut.lameOptions);
        fs::resize_file(file, fs::file_size(file) / 2);
        track(cut.name, file, 10);
    }
    start();
    rig.play(60);

    EXPECT_LE(longest(silences(rig.played)), 0.5);
    const auto lines = stopAndReadLog();
    expectTiled(lines);
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        int seen = 0;
        for (const auto& line : lines) {
            if (line.id != cut.name) continue;
            ++seen;
            EXPECT_EQ(line.ended, cut.ended);
            EXPECT_NEAR(secondsBetween(line.start, line.end), cut.seconds, 0.3);
        }
        EXPECT_GE(seen, 1);
    }
}

// The wall clock jumps an hour forward mid-track (a time-sync correction);
// monotonic time goes on. The music goes on, the play log follows the wall
// clock and still tiles, and an exact-time event of the skipped hour is not
// played late but logged as missed at its time, while one after the jump
// plays once.
TEST_F(Store, TheClockJumpingAnHourForwardKeepsTheMusicAndTheLogWhole) {
    for (const char* id : {"a", "b", "c"}) track(id, tone(std::string(id) + ".mp3", 20), 20);
    for (const char* id : {"skipped", "after"}) {
        backend.files[id] = tone(std::string(id) + ".mp3", 3);
        backend.metadatas[id] = service::Metadata{id, std::string("Spot ") + id, "", 3};
    }
    // 07:00 local at the start: 07:30 falls in the skipped hour, 08:02 after it.
    const service::Json settings = {
        {{"id", 1}, {"event_id", "skipped"}, {"frequency_type", 1}, {"interval", 1}, {"exact_time", "07:30"}, {"updated_at", "s"}},
        {{"id", 2}, {"event_id", "after"}, {"frequency_type", 1}, {"interval", 1}, {"exact_time", "08:02"}, {"updated_at", "s"}},
    };
    const service::Json events = {{{"id", "skipped"}, {"updated_at", "x"}}, {{"id", "after"}, {"updated_at", "x"}}};
    start(settings, events);
    rig.play(30);
    rig.loop.virtualClock().stepWall(std::chrono::hours(1));
    rig.play(150);
    const double rendered = double(rig.now()) / kRate;

    EXPECT_LE(longest(silences(rig.played)), 0.5);
    const auto lines = stopAndReadLog();
    ASSERT_GE(lines.size(), 3u);
    expectTiled(lines);
    EXPECT_NEAR(secondsBetween(kStart, lines.back().end), rendered + 3600, 1) << "the log follows the wall clock";
    EXPECT_LT(secondsBetween(kStart, lines.front().start), 1);
    int skipped = 0, after = 0;
    for (const auto& line : lines) {
        if (line.id == "skipped") {
            ++skipped;
            EXPECT_EQ(line.ended, PlayEnd::Missed);
            EXPECT_EQ(line.start, line.end);
            // 07:30 local is 10:30 UTC: 1800 s after the start.
            EXPECT_NEAR(secondsBetween(kStart, line.start), 1800.05, 0.001);
        }
        if (line.id != "after") continue;
        ++after;
        EXPECT_EQ(line.kind, playback::PlayKind::Scheduled);
        EXPECT_EQ(line.ended, PlayEnd::Finished);
        // 08:02 local is 11:02 UTC: 3720 s after the start on the wall clock.
        EXPECT_NEAR(secondsBetween(kStart, line.start), 3720, 1.5);
    }
    EXPECT_EQ(skipped, 1) << "an exact time that never came on the wall clock is not played late, but missed";
    EXPECT_EQ(after, 1);
}

namespace {

// The process may write no file beyond `bytes` while it lives; what was allowed
// comes back afterwards. Writes past it fail (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : signal_(std::signal(SIGXFSZ, SIG_IGN)) {
        getrlimit(RLIMIT_FSIZE, &before_);
        rlimit limit = before_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, signal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    void (*const signal_)(int);
    rlimit before_{};
};

// Points the device path at `target`, in one step.
void pointDevice(const fs::path& device, const fs::path& target) {
    const fs::path next = device.parent_path() / "next";
    fs::create_symlink(target, next);
    fs::rename(next, device);
}

} // namespace

// The device stops taking sound while music plays: the file it writes to can
// grow no more, and where it would reopen there is nothing. The engine's
// watchdog says so after 2 s without ending the track; once a device is there
// again the output reopens by itself and the music goes on.
TEST(DeviceFault, TheAudioDeviceGoingAwayAndComingBackLeavesTheMusicPlaying) {
    test::LogCapture log;
    test::TempDir dir;
    const fs::path device = dir.path() / "device", first = dir.path() / "first.raw", second = dir.path() / "second.raw";
    pointDevice(device, first);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", device.string().c_str(), 1);
    std::vector<PlayRecord> lines;
    {
        RunLoop loop;
        audio::AudioEngine audio(loop, kRate);
        fakes::FileBackend backend(loop);
        for (const char* id : {"a", "b"}) {
            backend.files[id] = test::makeTone(dir.path(), std::string(id) + ".mp3", {.seconds = 20, .amplitude = 0.3});
            backend.items.push_back({{"type", 1}, {"item_id", id}, {"playlist_id", "p1"}, {"title", std::string("Faixa ") + id},
                                     {"duration", 20}});
        }
        playback::PlayLog playLog(dir.path() / "logs");
        const Timer look = loop.every(20, [] {});  // the conditions below change on other threads
        {
            audio::SdlOutput output(audio);
            playback::PlayerEngine engine(
                loop, backend, [&] { return std::make_unique<playback::MixerDeck>(audio); }, playback::Random(5), &playLog,
                playback::SilenceWatchdog::probeOf(audio));
            service::Json prefs = {{"playlists", {{{"id", "p1"}, {"name", "Lista"}, {"updated_at", "x"}}}},
                                   {"player_configurations", {{"music_volume", 100}, {"event_volume", 100}, {"cross_fade", 0}}}};
            engine.setPreferences(service::CustomerPreferences::read(prefs));
            ASSERT_TRUE(loop.runUntil([&] { return fs::exists(first) && test::loudFrames(test::readRaw(first), 0.1f) > kRate; }, 10000));

            {
                pointDevice(device, dir.path() / "gone" / "device");
                FileSizeLimit full(fs::file_size(first));
                ASSERT_TRUE(loop.runUntil([&] { return !output.isOpen(); }, 5000)) << "the failure was not noticed";
                loop.runUntil([] { return false; }, 3000);
            }
            EXPECT_TRUE(engine.isPlaying());
            pointDevice(device, second);
            ASSERT_TRUE(loop.runUntil([&] { return fs::exists(second) && test::loudFrames(test::readRaw(second), 0.1f) > kRate; }, 10000))
                << "the music did not come back";
            EXPECT_TRUE(output.isOpen());
        }
        const auto read = playback::readPlayDay(playLog.folder() / playback::playLogFileName(playback::localDate(loop.clock().wallNow())));
        lines = read.records;
    }
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");

    EXPECT_EQ(log.count("the audio device stopped taking sound; recovering"), 1);
    EXPECT_EQ(log.count("Silence while playing"), 1) << "nothing else stalled";
    // What the device wrote after it came back is the music, without a gap.
    const auto written = test::readRaw(second);
    std::size_t from = 0;
    while (from < written.size() && std::abs(written[from]) < 0.1f) ++from;
    const auto stretches = silences(test::Frames(written.begin() + static_cast<long>(from & ~std::size_t{1}), written.end()));
    EXPECT_LE(longest(stretches), 0.1);
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) EXPECT_NE(line.ended, PlayEnd::Watchdog) << line.id << ": only a silent track is ended";
}

// Files measured as silent are passed over before they play, like files that
// cannot play: two of them in a row leave no gap beyond a switch's fades, each
// pass over one is a "silent" line of no length, and the watchdog never acts.
TEST_F(Store, SilentFilesMeasuredBeforeTheyPlayArePassedOver) {
    track("a", tone("a.mp3", 6), 6);
    track("mute1", silence("mute1.mp3", 30), 30);
    track("mute2", silence("mute2.mp3", 30), 30);
    track("b", tone("b.mp3", 6), 6);
    WorkerPool pool(1);
    playback::LoudnessTrims trims(rig.loop, pool);
    for (const auto& [id, file] : backend.files) trims.measureLater(file.string());
    ASSERT_TRUE(rig.loop.waitUntil([&] {
        return std::all_of(backend.files.begin(), backend.files.end(),
                           [&](const auto& entry) { return trims.trimOf(entry.second.string()).has_value(); });
    }));
    backend.trims = &trims;
    start();
    const auto& rotation = engine->rotation();
    const auto at = [&](const char* id) {
        return std::find_if(rotation.begin(), rotation.end(), [&](const auto& t) { return t->id == id; }) - rotation.begin();
    };
    ASSERT_EQ(std::abs(at("mute1") - at("mute2")), 1) << "the two silent files follow each other";
    rig.play(60);

    EXPECT_LE(longest(silences(rig.played)), 0.5);
    EXPECT_EQ(log.count("Silence while playing"), 0);
    const auto lines = stopAndReadLog();
    expectTiled(lines);
    int silent = 0, heard = 0;
    for (const auto& line : lines) {
        SCOPED_TRACE(line.id);
        if (line.id.starts_with("mute")) {
            ++silent;
            EXPECT_EQ(line.ended, PlayEnd::Silent);
            EXPECT_EQ(line.start, line.end);
        } else {
            ++heard;
        }
    }
    EXPECT_GE(silent, 4) << "both, on each pass";
    EXPECT_GE(heard, 8);
    EXPECT_EQ(log.count("Passing over a silent file"), silent);
}
