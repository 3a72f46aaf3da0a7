// The trims files play with: the queue that measures downloaded files one at a
// time beside the host's work (a held stand-in for the measure), and the whole
// way from the service to the speakers: files downloaded from the demo service
// over loopback, measured on the worker pool, and played by the real engine on
// real decks into the offline output.
#include "audio/audio_error.hpp"
#include "audio/loudness.hpp"
#include "base/event_loop.hpp"
#include "base/worker_pool.hpp"
#include "host/host_commands.hpp"
#include "net/http_client.hpp"
#include "playback/callings.hpp"
#include "playback/loudness_trims.hpp"
#include "playback/mixer_deck.hpp"
#include "playback/player_backend.hpp"
#include "playback/player_engine.hpp"
#include "service/local_store.hpp"
#include "sounds.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "unit/audio/offline_rig.hpp"
#include "unit/demo/demo_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace lumora;
using playback::LoudnessTrims;
namespace fs = std::filesystem;

namespace {

double db(double linear) { return 20 * std::log10(linear); }

// Stands in for the measure on the worker threads: notes each file it is asked
// for and holds it there until the test answers for that file.
class HeldMeasures {
public:
    LoudnessTrims::Measure measure() {
        return [this](const fs::path& file) { return take(file.string()); };
    }
    std::vector<std::string> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    // Waits (in real time) until `count` files have been asked for.
    bool waitAsked(std::size_t count) {
        std::unique_lock lock(mutex_);
        return ready_.wait_for(lock, std::chrono::seconds(10), [&] { return asked_.size() >= count; });
    }
    // The next measure of `file` finds this loudness (peaking at -20 dBTP);
    // none: the file does not decode.
    void answer(const std::string& file, std::optional<double> lufs) {
        std::lock_guard lock(mutex_);
        answers_.emplace(file, lufs);
        ready_.notify_all();
    }
    // Every measure held now or asked later fails; for the end of a test.
    void failAll() {
        std::lock_guard lock(mutex_);
        failing_ = true;
        ready_.notify_all();
    }

private:
    audio::KnownLoudness take(const std::string& file) {
        std::unique_lock lock(mutex_);
        asked_.push_back(file);
        ready_.notify_all();
        ready_.wait(lock, [&] { return failing_ || answers_.count(file); });
        const auto answer = answers_.extract(file);
        if (answer.empty() || !answer.mapped()) throw audio::AudioError(file + ": cannot be decoded");
        return {audio::Loudness{answer.mapped(), -20, 60}, false};
    }

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::string> asked_;
    std::map<std::string, std::optional<double>> answers_;
    bool failing_ = false;
};

// A host file command: a job on the pool whose end is posted to the loop.
Task<void> hostCommand(WorkerPool& pool, Executor& loop, bool& done) {
    auto job = [] {};
    co_await pool.run(loop, std::move(job));
    done = true;
}

Task<void> measureNow(LoudnessTrims& trims, std::string file, bool& done) {
    co_await trims.measureNow(std::move(file));
    done = true;
}

Task<void> announce(playback::Callings& callings, std::string text, bool& done) {
    co_await callings.announce(std::move(text));
    done = true;
}

class Trims : public ::testing::Test {
protected:
    ~Trims() override { held.failAll(); }  // before the pool joins its threads

    std::optional<double> trimDb(const std::string& file) const {
        const auto trim = trims.trimOf(file);
        return trim ? std::optional<double>(db(*trim)) : std::nullopt;
    }

    test::LogCapture log;
    HeldMeasures held;
    ManualLoop loop;
    WorkerPool pool{2};
    LoudnessTrims trims{loop, pool, held.measure()};
    TaskScope tasks;
};

} // namespace

TEST_F(Trims, MeasuresQueuedFilesOneAtATimeWhileThePoolStaysFreeForTheHost) {
    trims.measureLater("a.mp3");
    trims.measureLater("b.mp3");
    trims.measureLater("b.mp3");  // still queued: once is enough
    trims.measureLater("c.mp3");
    ASSERT_TRUE(held.waitAsked(1));
    EXPECT_EQ(trims.trimOf("a.mp3"), std::nullopt) << "nothing is known before its measure";

    // With a.mp3 held, the pool's other thread still takes the host's work.
    bool hostDone = false;
    tasks.spawn(hostCommand(pool, loop, hostDone));
    EXPECT_TRUE(loop.waitUntil([&] { return hostDone; }));

    // A file about to play is measured at once, whatever is queued.
    bool nowDone = false;
    tasks.spawn(measureNow(trims, "now.mp3", nowDone));
    held.answer("now.mp3", -26);
    ASSERT_TRUE(loop.waitUntil([&] { return nowDone; }));
    EXPECT_NEAR(trimDb("now.mp3").value_or(0), 10, 1e-9);
    EXPECT_EQ(held.asked(), (std::vector<std::string>{"a.mp3", "now.mp3"})) << "b.mp3 waits for a.mp3";

    held.answer("a.mp3", -6);
    ASSERT_TRUE(loop.waitUntil([&] { return trims.trimOf("a.mp3").has_value(); }));
    EXPECT_NEAR(trimDb("a.mp3").value_or(0), -10, 1e-9);
    held.answer("b.mp3", std::nullopt);
    held.answer("c.mp3", -16);
    ASSERT_TRUE(loop.waitUntil([&] { return trims.trimOf("c.mp3").has_value(); }));
    EXPECT_NEAR(trimDb("c.mp3").value_or(1), 0, 1e-9);
    EXPECT_EQ(trims.trimOf("b.mp3"), std::nullopt) << "a file that does not decode plays as it is";
    EXPECT_EQ(log.count("Could not measure a file's loudness"), 1);
    EXPECT_EQ(held.asked(), (std::vector<std::string>{"a.mp3", "now.mp3", "b.mp3", "c.mp3"}));
}

TEST_F(Trims, AFileLookedAtAgainKeepsItsTrimUntilTheNewMeasureArrives) {
    trims.measureLater("a.mp3");
    held.answer("a.mp3", -26);
    ASSERT_TRUE(loop.waitUntil([&] { return trims.trimOf("a.mp3").has_value(); }));

    trims.measureLater("a.mp3");  // the next load of the playlist
    ASSERT_TRUE(held.waitAsked(2));
    EXPECT_NEAR(trimDb("a.mp3").value_or(0), 10, 1e-9) << "kept meanwhile";
    held.answer("a.mp3", -20);  // the file was replaced
    ASSERT_TRUE(loop.waitUntil([&] { return std::abs(trimDb("a.mp3").value_or(0) - 4) < 1e-9; }));

    trims.measureLater("a.mp3");
    held.answer("a.mp3", std::nullopt);  // replaced by something that does not decode
    ASSERT_TRUE(loop.waitUntil([&] { return !trims.trimOf("a.mp3"); }));
}

// A file is silent when it was measured without loudness and without a peak
// at the level the mixer counts as sound: a beep shorter than one measuring
// block has no loudness either, yet is heard. A file not measured yet, or that
// cannot be decoded (it fails where it plays), is not known to be silent.
TEST(TrimsSilence, OnlyAMeasureWithoutLoudnessOrAnAudiblePeakIsSilent) {
    struct Case {
        const char* file;
        std::optional<double> lufs;
        double peakDb;
        bool decodes;
        bool silent;
    };
    const std::vector<Case> cases{
        {"zeros.mp3", std::nullopt, -std::numeric_limits<double>::infinity(), true, true},
        {"hiss.mp3", std::nullopt, -60, true, true},
        {"beep.mp3", std::nullopt, -12, true, false},
        {"music.mp3", -14, -1, true, false},
        {"broken.mp3", std::nullopt, 0, false, false},
    };
    test::LogCapture log;
    ManualLoop loop;
    WorkerPool pool{1};
    LoudnessTrims trims{loop, pool, [&](const fs::path& file) -> audio::KnownLoudness {
        const auto c = std::find_if(cases.begin(), cases.end(), [&](const Case& c) { return file == c.file; });
        if (!c->decodes) throw audio::AudioError(file.string() + ": cannot be decoded");
        return {audio::Loudness{c->lufs, c->peakDb, 30}, false};
    }};
    TaskScope tasks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_FALSE(trims.isSilent(c.file)) << "not before its measure";
        bool done = false;
        tasks.spawn(measureNow(trims, c.file, done));
        ASSERT_TRUE(loop.waitUntil([&] { return done; }));
        EXPECT_EQ(trims.isSilent(c.file), c.silent);
    }
}

// The measure under way when the trims go still finishes on its thread; its
// result finds nothing to update.
TEST(TrimsLifetime, AMeasureThatFinishesAfterTheTrimsAreGoneIsDropped) {
    HeldMeasures held;
    ManualLoop loop;
    {
        WorkerPool pool(1);
        auto trims = std::make_unique<LoudnessTrims>(loop, pool, held.measure());
        trims->measureLater("a.mp3");
        ASSERT_TRUE(held.waitAsked(1));
        trims.reset();
        held.answer("a.mp3", -26);
    }  // the pool's thread has finished and posted
    loop.runUntilIdle();
}

namespace {

constexpr double kMusicVolume = 0.5;
constexpr double kSeconds = 3;
constexpr double kLoudAmplitude = 0.5;    // -6 LUFS: 10 dB down
constexpr double kQuietAmplitude = 0.05;  // -26 LUFS: 10 dB up

// Holds every measure but a calling's until it opens.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// The core's side: the API client and the host commands on the rig's loop, the
// trims on a pool of two threads, the engine on mixer decks with those trims.
struct Player {
    Player(const std::string& apiUrl, const fs::path& dataDir, const std::string& token)
        : host(rig.loop, pool, http, [dataDir] { return dataDir; }),
          store(dataDir / "local_store.json"),
          api(rig.loop, http, apiUrl, store) {
        store.set(service::kTokenKey, token);
    }
    ~Player() { gate.open(); }  // before the pool joins its threads

    // The trim of the downloaded file of that metadata id.
    std::optional<double> trimOf(const std::string& id) const {
        for (const auto& [key, file] : engine.localFiles())
            if (fs::path(file).stem() == id) return trims.trimOf(file);
        ADD_FAILURE() << id << " was not downloaded";
        return std::nullopt;
    }
    double level(std::size_t from, std::size_t count) const {
        return test::toneLevel(rig.played, test::OfflineRig::kRate, 1000, from, count);
    }

    Gate gate;
    test::OfflineRig rig;
    WorkerPool pool{2};
    net::HttpClient http;
    host::HostCommands host;
    service::LocalStore store;
    service::ApiClient api;
    LoudnessTrims trims{rig.loop, pool, [this](const fs::path& file) {
                            if (file.parent_path().filename() != "calls") gate.wait();
                            return audio::loudnessOf(file);
                        }};
    playback::ServiceBackend backend{api, host, &trims};
    playback::PlayerEngine engine{rig.loop, backend,
                                  [this] { return std::make_unique<playback::MixerDeck>(rig.engine, &trims); },
                                  playback::Random(3)};
};

// A store with one playlist of a loud and a quiet tone, served from a test
// server of their own, without crossfades.
class TrimmedPlay : public demo::test::DemoServiceTest {
protected:
    void SetUp() override {
        const auto loud = test::makeSound(sounds.path(), "loud.mp3", {.seconds = kSeconds, .amplitude = kLoudAmplitude});
        const auto quiet = test::makeSound(sounds.path(), "quiet.mp3", {.seconds = kSeconds, .amplitude = kQuietAmplitude});
        for (const auto& file : {loud, quiet}) {
            const auto serve = [bytes = test::readFile(file)](const httplib::Request&, httplib::Response& res) {
                res.set_content(bytes, "audio/mpeg");
            };
            fileServer.http().Get("/" + file.filename().string(), serve);
        }
        fileServer.start();
        demo::Json catalogue = demo::Json::parse(R"({
  "customers": [{"id": 1, "email": "loja@example.com", "password": "s3nha", "name": "Loja", "playlists": ["p1"],
                 "events": [], "events_settings": [],
                 "player_configurations": {"music_volume": 50, "event_volume": 40, "cross_fade": 0}}],
  "playlists": [{"id": "p1", "name": "Lista", "updated_at": "u",
                 "items": [{"type": 1, "item_id": "loud"}, {"type": 1, "item_id": "quiet"}]}],
  "metadata": []
})");
        for (const char* id : {"loud", "quiet"})
            catalogue["metadata"].push_back({{"id", id}, {"title", id}, {"artist", "A"}, {"duration", kSeconds},
                                             {"media_type", 0}, {"updated_at", "m"},
                                             {"download_url", fileServer.url(std::string("/") + id + ".mp3")}});
        start(catalogue);
        const std::string token = login("loja@example.com", "s3nha");
        preferences = service::CustomerPreferences::read(getJson("/customer-preferences/customer/1", token)["data"]);
        player = std::make_unique<Player>(service->apiUrl(), dir.path() / "player", token);
    }
    void TearDown() override {
        player.reset();
        DemoServiceTest::TearDown();
    }

    // Loads the store and waits, in real time, until the player is ready and
    // every file is on disk.
    void load() {
        player->engine.setDownloadsBeforePlaying();  // the first file plays from the start, once
        player->engine.setPreferences(preferences);
        ASSERT_TRUE(player->rig.loop.waitUntil(
            [&] {
                return player->engine.engineState() == playback::EngineState::Ready && player->engine.missingFiles() == 0;
            },
            30000));
    }

    test::TempDir sounds;
    test::TestServer fileServer;
    service::CustomerPreferences preferences;
    std::unique_ptr<Player> player;
};

} // namespace

// Both tones play at the target once measured, each from its next load: the
// loud one 10 dB down, the quiet one 10 dB up, beneath the music volume.
// Until then a file plays as it is, also after its measure arrives midway.
TEST_F(TrimmedPlay, LoudAndQuietFilesPlayAtTheTargetFromTheirNextLoad) {
    struct Start {
        std::string id;
        std::size_t frame;
    };
    std::vector<Start> starts;
    Player& p = *player;
    const auto tracks = p.engine.happenings().connect([&](const playback::PlayerEngine::Happening& happening) {
        if (happening.type == playback::PlayerEngine::Happening::Type::Track && happening.track)
            starts.push_back({happening.track->id, p.rig.now()});
    });

    // Downloads end and the player gets ready while the measuring is held up:
    // it took one pool thread only.
    load();
    EXPECT_EQ(p.engine.localFiles().size(), 2u);
    EXPECT_EQ(p.trimOf("loud"), std::nullopt);
    EXPECT_EQ(p.trimOf("quiet"), std::nullopt);
    p.rig.play(1.5);
    ASSERT_EQ(starts.size(), 1u);
    const std::string first = starts[0].id;
    const double untrimmed = kMusicVolume * (first == "loud" ? kLoudAmplitude : kQuietAmplitude);
    EXPECT_NEAR(p.level(p.rig.now() - 4410, 4410), untrimmed, untrimmed * 0.02);

    p.gate.open();
    ASSERT_TRUE(p.rig.loop.waitUntil([&] { return p.trimOf("loud") && p.trimOf("quiet"); }));
    EXPECT_NEAR(db(*p.trimOf("loud")), -16 - db(kLoudAmplitude), 0.1);
    EXPECT_NEAR(db(*p.trimOf("quiet")), -16 - db(kQuietAmplitude), 0.1);

    p.rig.play(1.0);
    EXPECT_NEAR(p.level(p.rig.now() - 4410, 4410), untrimmed, untrimmed * 0.02) << "a playing file keeps its level";
    p.rig.play(6 * kSeconds);
    ASSERT_GE(starts.size(), 6u);
    std::set<std::string> trimmed;
    const double target = kMusicVolume * std::pow(10, -16.0 / 20);
    // The second play may have been loaded ahead, before the measures arrived.
    for (std::size_t i = 2; i < starts.size(); ++i) {
        if (starts[i].frame + 3 * 44100 > p.rig.now()) break;  // not played through yet
        SCOPED_TRACE(testing::Message() << "play " << i << ", " << starts[i].id);
        trimmed.insert(starts[i].id);
        EXPECT_NEAR(db(p.level(starts[i].frame + 22050, 88200) / target), 0, 0.2);
    }
    EXPECT_EQ(trimmed, (std::set<std::string>{"loud", "quiet"}));
}

// A calling plays the moment it arrives, so it is measured before it is handed
// over, even while music files are held up in the queue.
TEST_F(TrimmedPlay, ACallingIsMeasuredBeforeItIsHandedOver) {
    load();
    std::optional<std::string> called;
    std::optional<double> trimThen;
    playback::Callings callings(player->backend, [&](const std::string& path) {
        called = path;
        trimThen = player->trims.trimOf(path);
    });
    TaskScope announcing;
    bool done = false;
    announcing.spawn(announce(callings, "Cliente do carro ABC-1234, compareça ao caixa", done));
    ASSERT_TRUE(player->rig.loop.waitUntil([&] { return done; }, 30000));
    ASSERT_TRUE(called);
    EXPECT_EQ(player->trimOf("loud"), std::nullopt) << "the music is still held";
    ASSERT_TRUE(trimThen);
    EXPECT_DOUBLE_EQ(*trimThen, audio::trimFor(audio::loudnessOf(*called).loudness));
}
