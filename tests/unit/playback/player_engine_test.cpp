// The player engine on virtual time, with fake decks and a scripted backend.
#include "playback/player_engine.hpp"

#include "fakes/fake_deck.hpp"
#include "fakes/scripted_backend.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/zone_guard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

using namespace lumora;
using namespace lumora::playback;
using fakes::FakeDeck;
using fakes::FakeMedia;
using fakes::ScriptedBackend;
using service::Json;

namespace {

// 2026-03-02 10:00:00 UTC, a Monday.
const WallTime kMinute = WallTime{} + std::chrono::seconds(1772445600);

struct Playlist {
    std::string id;
    std::string name;
    std::vector<double> lengths;  // one single-track item per length: ids {id}t0, {id}t1, ...
};

std::string trackId(const Playlist& p, std::size_t i) { return p.id + "t" + std::to_string(i); }

// The engine over a catalogue of playlists of single tracks and events, with
// its decks (the interruption deck first, then the crossfade player's two).
struct Rig {
    explicit Rig(WallTime start = kMinute) : startTime(start), loop(start), backend(loop) {}

    void catalogue(const std::vector<Playlist>& list, const std::vector<std::pair<std::string, double>>& events = {},
                   Json steps = Json::array()) {
        playlists = list;
        prefs = Json::object();
        prefs["playlists"] = Json::array();
        for (const auto& p : list) {
            prefs["playlists"].push_back({{"id", p.id}, {"name", p.name}, {"updated_at", "x"}});
            Json items = Json::array();
            for (std::size_t i = 0; i < p.lengths.size(); ++i) {
                const std::string id = trackId(p, i);
                items.push_back({{"type", 1}, {"item_id", id}, {"playlist_id", p.id}, {"title", "T " + id},
                                 {"duration", p.lengths[i]}});
                media.add(ScriptedBackend::pathOf(p.name, id), p.lengths[i]);
            }
            backend.items[p.id] = items;
        }
        prefs["events"] = Json::array();
        for (const auto& [id, length] : events) {
            prefs["events"].push_back({{"id", id}, {"updated_at", "x"}});
            backend.metadatas[id] = service::Metadata{id, "Spot " + id, "", length};
            media.add(ScriptedBackend::pathOf("events", id), length);
        }
        if (!steps.empty()) prefs["spots"] = Json::array({{{"steps", steps}}});
        prefs["events_settings"] = Json::array();
    }
    void setting(Json s) { prefs["events_settings"].push_back(std::move(s)); }
    void config(int music, int event, double crossfade) {
        prefs["player_configurations"] = {{"music_volume", music}, {"event_volume", event}, {"cross_fade", crossfade}};
    }

    void make() {
        engine = std::make_unique<PlayerEngine>(
            loop, backend,
            [this] {
                auto deck = std::make_unique<FakeDeck>(loop, media);
                decks.push_back(deck.get());
                return deck;
            },
            Random(7), playLog.get(), output);
        engine->setCustomer(customer);
        progressed = engine->changed().connect([this](PlayerEngine::Topic t) {
            if (t != PlayerEngine::Topic::Player) return;
            const auto& p = engine->downloadProgress();
            const std::string now = p ? std::to_string(p->downloaded) + "/" + std::to_string(p->total) : "none";
            if (progress.empty() ? p.has_value() : progress.back() != now) progress.push_back(now);
        });
        happened = engine->happenings().connect([this](const PlayerEngine::Happening& h) { happenings.push_back(h); });
    }
    // Makes the engine, hands it the preferences and lets the load finish.
    void start() {
        make();
        engine->setPreferences(service::CustomerPreferences::read(prefs));
        loop.runUntilIdle();
    }
    // A new engine on the same backend, as the program makes at its next start.
    void restart(const std::string& customerId = "c1") {
        engine.reset();
        decks.clear();
        customer = customerId;
        start();
    }
    void change() {
        engine->setPreferences(service::CustomerPreferences::read(prefs));
    }
    // What resync() answered within `seconds`, if it answered.
    std::optional<bool> resync(double seconds = 1) {
        auto answer = std::make_shared<std::optional<bool>>();
        auto run = [](PlayerEngine& e, std::shared_ptr<std::optional<bool>> out) -> Task<void> { *out = co_await e.resync(); };
        TaskScope scope;
        scope.spawn(run(*engine, answer));
        advance(seconds);
        return *answer;
    }
    // Every file the crossfade player's decks loaded, in the order they were loaded.
    std::vector<std::string> musicLoads() {
        std::vector<FakeDeck::Call> loads;
        for (FakeDeck* deck : {&a(), &b()})
            for (const auto& c : deck->calls())
                if (c.op == "load") loads.push_back(c);
        std::stable_sort(loads.begin(), loads.end(), [](const auto& x, const auto& y) { return x.atMs < y.atMs; });
        std::vector<std::string> out;
        for (const auto& c : loads) out.push_back(c.path);
        return out;
    }
    // Advances until the current entry changes, checking every 100 ms that some music deck plays.
    void playOnUntilTheNextEntry(double atMost) {
        const TrackRef from = engine->currentTrack();
        for (double t = 0; t < atMost && engine->currentTrack() == from; t += 0.1) {
            advance(0.1);
            ASSERT_TRUE(a().playing() || b().playing()) << "silence at " << loop.nowMs() << " ms";
        }
    }

    void advance(double seconds) { loop.advance(std::llround(seconds * 1000)); }
    void at(double seconds) { loop.advance(std::llround(seconds * 1000) - loop.nowMs()); }

    FakeDeck& interruption() { return *decks.at(0); }
    FakeDeck& a() { return *decks.at(1); }
    FakeDeck& b() { return *decks.at(2); }
    // The crossfade deck that plays, or the first one.
    FakeDeck& music() { return b().playing() ? b() : a(); }
    std::string current() const {
        const TrackRef t = engine->currentTrack();
        return t ? t->id : "";
    }
    // Loads of the interruption deck, in order.
    std::vector<std::string> interruptionLoads() {
        std::vector<std::string> out;
        for (const auto& c : interruption().calls())
            if (c.op == "load") out.push_back(c.path);
        return out;
    }
    // Keeps a play log in the logs folder of a temporary data directory.
    void logPlays() {
        data = std::make_unique<test::TempDir>();
        playLog = std::make_unique<PlayLog>(data->path() / "logs");
    }
    // Every line of the play log, day by day.
    std::vector<PlayRecord> plays() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(playLog->folder())) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        std::vector<PlayRecord> out;
        for (const auto& file : files) {
            const PlayDay day = readPlayDay(file);
            EXPECT_EQ(day.skipped, 0) << file;
            out.insert(out.end(), day.records.begin(), day.records.end());
        }
        return out;
    }
    double secondsOf(WallTime t) const { return std::chrono::duration<double>(t - startTime).count(); }

    // Local HH:MM at `seconds` from the start.
    std::string timeAt(double seconds) const {
        const LocalTime t = toLocalTime(kMinute + std::chrono::milliseconds(std::llround(seconds * 1000)));
        char text[6];
        std::snprintf(text, sizeof text, "%02d:%02d", t.hour, t.minute);
        return text;
    }

    WallTime startTime;
    ManualLoop loop;
    FakeMedia media;
    ScriptedBackend backend;
    std::vector<Playlist> playlists;
    Json prefs;
    std::vector<FakeDeck*> decks;
    std::unique_ptr<test::TempDir> data;
    std::unique_ptr<PlayLog> playLog;  // outlives the engine, which writes as it ends
    SilenceWatchdog::OutputProbe output;  // none: no watchdog
    std::string customer = "c1";
    std::unique_ptr<PlayerEngine> engine;
    std::vector<std::string> progress;
    std::vector<PlayerEngine::Happening> happenings;
    Signal<PlayerEngine::Topic>::Connection progressed;
    Signal<const PlayerEngine::Happening&>::Connection happened;
};

Json timeBased(const std::string& id, const std::string& eventId, const std::string& time, int interval = 1,
               int frequency = 1) {
    return {{"id", id}, {"event_id", eventId}, {"frequency_type", frequency}, {"interval", interval},
            {"exact_time", time}, {"updated_at", "x"}};
}

std::string eventPath(const std::string& id) { return ScriptedBackend::pathOf("events", id); }

// The ids of the rotation a fresh engine builds from this catalogue (the random source is seeded).
std::vector<std::string> rotationIdsOf(const std::vector<Playlist>& list) {
    Rig probe;
    probe.catalogue(list);
    probe.start();
    std::vector<std::string> ids;
    for (const auto& entry : probe.engine->rotation()) ids.push_back(entry->id);
    return ids;
}

} // namespace

// ---- the load ----

TEST(PlayerEngine, LoadsDownloadsAndStartsTheFirstPlaylistByItself) {
    test::LogCapture logs;
    Rig r;
    // Three music steps and one event step: events repeat in the rotation, so
    // the list to download holds repeats.
    r.catalogue({{"p1", "Rock", {30, 30, 30, 30, 30, 30}}, {"p2", "Jazz", {30, 30, 30}}},
                {{"e1", 5}, {"e2", 5}, {"e3", 5}},
                Json::array({{{"position", 1}, {"type", 0}}, {{"position", 2}, {"type", 1}}}));
    r.start();

    const PlayerEngine& e = *r.engine;
    ASSERT_EQ(e.engineState(), EngineState::Ready);
    std::set<std::string> keys;
    for (const auto& t : e.rotation()) keys.insert(downloadKeyOf(*t));
    for (const std::string id : {"e1", "e2", "e3"}) keys.insert("events:" + id);
    const std::size_t listed = e.rotation().size() + 3;
    ASSERT_GT(listed, keys.size());  // repeats were listed

    // 0..N of the distinct files from the start, then none.
    std::vector<std::string> expected{"0/" + std::to_string(keys.size())};
    for (std::size_t i = 1; i <= keys.size(); ++i) expected.push_back(std::to_string(i) + "/" + std::to_string(keys.size()));
    expected.push_back("none");
    EXPECT_EQ(r.progress, expected);
    EXPECT_EQ(e.localFiles().size(), keys.size());
    EXPECT_EQ(r.backend.count("download "), static_cast<int>(keys.size()));
    EXPECT_EQ(r.backend.count("download Rock/"), 6);
    EXPECT_EQ(r.backend.count("download events/"), 3);

    EXPECT_TRUE(logs.has("[INFO] [usePlayerEngine] Fetching items for 2 playlist(s)..."));
    EXPECT_TRUE(logs.has("[INFO] [usePlayerEngine] Downloading tracks from 2 playlist(s)..."));
    EXPECT_TRUE(logs.has("[INFO] [usePlayerEngine] Downloaded " + std::to_string(keys.size()) + " unique tracks"));
    EXPECT_TRUE(logs.has("[DEBUG] [usePlayerEngine] Auto-selecting first playlist: Rock"));
    EXPECT_EQ(e.selectedPlaylistId(), "p1");
    ASSERT_EQ(e.segments().size(), 2u);
    EXPECT_EQ(e.segments()[0].playlistId, "p1");

    // The first entry plays by itself, faded in to the music volume.
    r.advance(1);
    EXPECT_TRUE(e.isPlaying());
    EXPECT_EQ(r.a().path(), ScriptedBackend::pathOf("Rock", e.rotation()[0]->id));
    EXPECT_DOUBLE_EQ(r.a().volume(), PlayerEngine::kDefaultMusicVolume);
    EXPECT_EQ(e.currentTrack(), e.rotation()[0]);
}

TEST(PlayerEngine, StaysIdleWithoutPreferencesOrPlaylists) {
    for (const bool withPreferences : {false, true}) {
        SCOPED_TRACE(withPreferences ? "empty playlists" : "no preferences");
        Rig r;
        r.catalogue({}, {{"e1", 5}});
        r.setting(timeBased("s1", "e1", r.timeAt(60)));
        r.make();
        if (withPreferences) r.engine->setPreferences(service::CustomerPreferences::read(r.prefs));
        r.advance(180);
        EXPECT_EQ(r.engine->engineState(), EngineState::Idle);
        EXPECT_TRUE(r.backend.calls.empty());
        EXPECT_TRUE(r.interruptionLoads().empty());  // the schedule never fired
        EXPECT_EQ(r.a().loadCount(), 0);
    }
}

TEST(PlayerEngine, AFailedPlaylistIsLeftOutButStaysListed) {
    Rig r;
    r.catalogue({{"p1", "Rock", {30, 30}}, {"p2", "Jazz", {30, 30}}});
    r.backend.items.erase("p1");
    r.start();
    r.advance(1);
    const PlayerEngine& e = *r.engine;
    EXPECT_EQ(e.engineState(), EngineState::Ready);
    EXPECT_EQ(e.playlists().size(), 2u);
    ASSERT_EQ(e.segments().size(), 1u);
    EXPECT_EQ(e.segments()[0].playlistId, "p2");
    EXPECT_EQ(e.selectedPlaylistId(), "p1");
    EXPECT_TRUE(e.queueItems().empty());
    EXPECT_EQ(r.a().path(), ScriptedBackend::pathOf("Jazz", e.rotation()[0]->id));
}

TEST(PlayerEngine, EveryDownloadFailedLeavesItReadyAndSilentAndSkipsEvents) {
    test::LogCapture logs;
    for (const bool noAddress : {false, true}) {
        SCOPED_TRACE(noAddress ? "no address" : "download fails");
        Rig r;
        r.catalogue({{"p1", "Rock", {30, 30}}}, {{"e1", 5}});
        r.setting(timeBased("s1", "e1", r.timeAt(60)));
        for (const std::string id : {"p1t0", "p1t1", "e1"}) (noAddress ? r.backend.withoutUrl : r.backend.failingDownloads).insert(id);
        r.start();
        r.advance(120);
        EXPECT_EQ(r.engine->engineState(), EngineState::Ready);
        EXPECT_TRUE(r.engine->localFiles().empty());
        EXPECT_FALSE(r.engine->isPlaying());
        EXPECT_EQ(r.a().loadCount() + r.b().loadCount(), 0);
        EXPECT_TRUE(r.interruptionLoads().empty());
        EXPECT_EQ(std::count_if(r.happenings.begin(), r.happenings.end(),
                                [](const auto& h) { return h.type == PlayerEngine::Happening::Type::Skipped; }),
                  1);
    }
    EXPECT_EQ(logs.count("[WARN] [usePlayerEngine] Evento agendado s1 ignorado: sem arquivo local para event_id=e1"), 2);
}

TEST(PlayerEngine, AnUnreadableItemsPayloadFailsTheLoadUntilTheNextPreferences) {
    test::LogCapture logs;
    Rig r;
    r.catalogue({{"p1", "Rock", {30}}});
    r.backend.items["p1"] = Json{{"not", "a list"}};
    r.start();
    EXPECT_EQ(r.engine->engineState(), EngineState::Error);
    ASSERT_TRUE(r.engine->engineError());
    EXPECT_EQ(logs.count("[ERROR] [usePlayerEngine] " + *r.engine->engineError()), 1);
    EXPECT_EQ(r.backend.count("download "), 0);

    r.backend.items["p1"] = Json::array({{{"type", 1}, {"item_id", "p1t0"}, {"duration", 30}}});
    r.engine->setPreferences(service::CustomerPreferences::read(r.prefs));
    r.loop.runUntilIdle();
    EXPECT_EQ(r.engine->engineState(), EngineState::Ready);
    EXPECT_FALSE(r.engine->engineError());
}

TEST(PlayerEngine, PreferencesThatChangeDuringALoadNeverStartASecondLoadBesideIt) {
    for (const bool firstFails : {false, true}) {
        SCOPED_TRACE(firstFails ? "first load fails" : "first load succeeds");
        Rig r;
        r.catalogue({{"p1", "Rock", {30}}});
        r.backend.delayMs = 500;
        if (firstFails) r.backend.items["p1"] = Json("garbage");
        r.make();
        r.engine->setPreferences(service::CustomerPreferences::read(r.prefs));
        r.advance(0.1);
        r.backend.items["p1"] = Json::array({{{"type", 1}, {"item_id", "p1t0"}, {"duration", 30}}});
        r.config(50, 40, 5);
        r.engine->setPreferences(service::CustomerPreferences::read(r.prefs));
        r.engine->setPreferences(service::CustomerPreferences::read(r.prefs));
        EXPECT_EQ(r.backend.count("items "), 1);  // no load beside the running one
        r.advance(5);
        EXPECT_EQ(r.engine->engineState(), EngineState::Ready);
        // A failed load is followed by exactly one more, with the latest preferences.
        EXPECT_EQ(r.backend.count("items "), firstFails ? 2 : 1);
        EXPECT_DOUBLE_EQ(r.engine->musicVolume(), 0.5);  // the first configuration set it
    }
}

// ---- volumes ----

TEST(PlayerEngine, VolumesFollowTheFirstConfigurationAndTheOperator) {
    Rig r;
    r.catalogue({{"p1", "Rock", {60, 60}}});
    r.config(50, 30, 10);
    r.start();
    r.advance(1);
    EXPECT_DOUBLE_EQ(r.engine->musicVolume(), 0.5);
    EXPECT_DOUBLE_EQ(r.a().volume(), 0.5);

    struct Case {
        double level, stored;
    };
    for (const Case c : {Case{1.2, 1}, Case{-0.1, 0}, Case{0.35, 0.35}}) {
        r.engine->setMusicVolume(c.level);
        EXPECT_DOUBLE_EQ(r.engine->musicVolume(), c.stored);
        EXPECT_DOUBLE_EQ(r.a().volume(), c.stored);
    }
    // A later configuration leaves the operator's music volume alone.
    r.config(90, 60, 10);
    r.engine->setPreferences(service::CustomerPreferences::read(r.prefs));
    EXPECT_DOUBLE_EQ(r.engine->musicVolume(), 0.35);
    EXPECT_DOUBLE_EQ(r.engine->eventVolume(), 0.6);

    // Muted, a change is only stored; the player gets it at the next track change.
    r.engine->toggleMute();
    r.engine->setMusicVolume(0.7);
    EXPECT_DOUBLE_EQ(r.a().volume(), 0.35);
    EXPECT_TRUE(r.a().muted());
    r.engine->skip();
    r.advance(15);
    EXPECT_EQ(r.current(), r.engine->rotation()[1]->id);
    EXPECT_DOUBLE_EQ(r.b().volume(), 0.7);
    EXPECT_TRUE(r.b().muted());
}

// Only a record that holds a player configuration sets volumes: the first such
// record sets the music volume even when records without one came before it,
// and a record without one leaves the event volume as it was.
TEST(PlayerEngine, OnlyRecordsWithAPlayerConfigurationSetTheVolumes) {
    Rig r;
    r.catalogue({{"p1", "Rock", {60, 60}}});
    r.start();
    r.advance(1);
    EXPECT_DOUBLE_EQ(r.engine->musicVolume(), 0.8);
    EXPECT_DOUBLE_EQ(r.engine->eventVolume(), 0.4);

    r.config(50, 30, 10);
    r.engine->setPreferences(service::CustomerPreferences::read(r.prefs));
    r.advance(1);
    EXPECT_DOUBLE_EQ(r.engine->musicVolume(), 0.5);
    EXPECT_DOUBLE_EQ(r.engine->eventVolume(), 0.3);
    EXPECT_DOUBLE_EQ(r.a().volume(), 0.5);  // heard at once, not from the next track on

    r.prefs.erase("player_configurations");
    r.engine->setPreferences(service::CustomerPreferences::read(r.prefs));
    EXPECT_DOUBLE_EQ(r.engine->musicVolume(), 0.5);
    EXPECT_DOUBLE_EQ(r.engine->eventVolume(), 0.3);
}

TEST(PlayerEngine, ACrossfadeIntoAnEventRisesToTheMusicVolumeThenTakesTheEventVolume) {
    Rig r;
    r.catalogue({{"p1", "Rock", {30, 30}}}, {{"e1", 60}},
                Json::array({{{"position", 1}, {"type", 1}}, {{"position", 2}, {"type", 0}}}));
    r.config(80, 20, 10);
    r.start();
    // Rotation: e1, t, e1, t. The first entry is an event: event volume.
    ASSERT_TRUE(r.engine->rotation()[0]->isEvent());
    r.advance(1);
    EXPECT_DOUBLE_EQ(r.a().volume(), 0.2);
    r.at(61);  // crossfaded from the event into music between 50 and 60 s
    EXPECT_FALSE(r.engine->currentTrack()->isEvent());
    EXPECT_DOUBLE_EQ(r.b().volume(), 0.8);
    r.at(75);  // music into the event, from 70 s: it rises to the music volume...
    EXPECT_NEAR(r.a().volume(), 0.8 * 0.5, 0.05);
    r.at(81);  // ...and drops to the event volume once current
    EXPECT_TRUE(r.engine->currentTrack()->isEvent());
    EXPECT_DOUBLE_EQ(r.a().volume(), 0.2);
}

// ---- interruptions ----

TEST(PlayerEngine, ATimeBasedEventPausesTheMusicAndResumesWhereItWasPolled) {
    for (const bool wasPlaying : {true, false}) {
        SCOPED_TRACE(wasPlaying ? "playing" : "paused");
        // The loop starts 24.75 s into a minute, so the tick of the second
        // minute comes when the music has played 95.3 s.
        const WallTime start = kMinute + std::chrono::milliseconds(24'750);
        Rig r(start);
        r.catalogue({{"p1", "Rock", {300}}}, {{"e1", 6}});
        const LocalTime fire = toLocalTime(start + std::chrono::milliseconds(95'300));
        char hhmm[6];
        std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", fire.hour, fire.minute);
        r.setting(timeBased("s1", "e1", hhmm, /*interval=*/2));
        r.config(80, 30, 10);
        r.start();
        if (!wasPlaying) {
            r.at(50);
            r.engine->togglePlay();
        }
        r.at(95.3);
        ASSERT_TRUE(r.engine->isPlayingEvent());
        EXPECT_FALSE(r.a().playing());
        EXPECT_EQ(r.engine->currentTrack()->title, "Spot e1");
        r.advance(0.01);
        EXPECT_TRUE(r.interruption().playing());
        EXPECT_DOUBLE_EQ(r.interruption().volume(), 0.3);
        EXPECT_FALSE(r.interruption().muted());

        r.advance(12.1);  // twice six seconds
        EXPECT_FALSE(r.engine->isPlayingEvent());
        EXPECT_EQ(r.interruptionLoads(), (std::vector<std::string>{eventPath("e1"), eventPath("e1")}));
        EXPECT_EQ(r.a().playing(), wasPlaying);
        const double resumedAt = r.a().calls().back().op == "play" ? r.a().calls().end()[-2].value
                                                                   : r.a().calls().back().value;
        if (wasPlaying) {
            EXPECT_GE(resumedAt, 95.3 - 0.25 - 1e-6);
            EXPECT_LE(resumedAt, 95.3);
        } else {
            EXPECT_NEAR(resumedAt, 50, 0.25);
        }
        EXPECT_EQ(r.current(), "p1t0");
    }
}

TEST(PlayerEngine, IntervalGivesThePlaysPerFiringAndAtLeastOne) {
    struct Case {
        int interval, plays;
    };
    for (const Case c : {Case{-3, 1}, Case{0, 1}, Case{1, 1}, Case{3, 3}}) {
        SCOPED_TRACE(c.interval);
        Rig r;
        r.catalogue({{"p1", "Rock", {300}}}, {{"e1", 2}});
        r.setting(timeBased("s1", "e1", r.timeAt(60), c.interval));
        r.start();
        r.at(75);
        EXPECT_EQ(r.interruptionLoads().size(), static_cast<std::size_t>(c.plays));
        EXPECT_TRUE(r.a().playing());
    }
}

TEST(PlayerEngine, BetweenSongEventsWaitForTheChangeThenRestartTheNewTrack) {
    for (const int frequency : {0, 2}) {
        SCOPED_TRACE(frequency);
        Rig r;
        r.catalogue({{"p1", "Rock", {150, 150}}}, {{"e1", 4}, {"e2", 4}});
        r.setting(timeBased("s1", "e1", r.timeAt(60), 1, frequency));
        r.setting(timeBased("s2", "e2", r.timeAt(60), 1, frequency));
        r.setting(timeBased("s3", "e1", r.timeAt(120), 1, frequency));
        r.config(80, 40, 10);
        r.start();
        r.at(149);
        EXPECT_TRUE(r.interruptionLoads().empty());  // fired, waiting through the crossfade
        r.at(151);                                   // the crossfade has completed: a new current track
        EXPECT_TRUE(r.engine->isPlayingEvent());
        EXPECT_FALSE(r.b().playing());
        r.at(171);
        // In firing order, one after the other.
        EXPECT_EQ(r.interruptionLoads(), (std::vector<std::string>{eventPath("e1"), eventPath("e2"), eventPath("e1")}));
        EXPECT_FALSE(r.engine->isPlayingEvent());
        EXPECT_TRUE(r.b().playing());
        EXPECT_NEAR(r.b().position(), 171 - 150 - 12, 0.5);  // started again from 0 when the batch ended
        EXPECT_EQ(r.current(), "p1t1");
    }
}

TEST(PlayerEngine, CallingsJoinTheBatchThatIsPlaying) {
    for (const int frequency : {1, 0}) {
        SCOPED_TRACE(frequency == 1 ? "during a scheduled event" : "during between-song events");
        Rig r;
        r.catalogue({{"p1", "Rock", {70, 70}}}, {{"e1", 6}});
        r.setting(timeBased("s1", "e1", r.timeAt(60), 1, frequency));
        r.media.add("/data/calls/c1.mp3", 3);
        r.config(80, 40, 5);
        r.start();
        const double eventAt = frequency == 1 ? 60.05 : 70;  // a time, or the change after the crossfade
        r.at(eventAt + 2);
        ASSERT_TRUE(r.engine->isPlayingEvent());
        r.engine->playCalling("/data/calls/c1.mp3");
        EXPECT_EQ(r.interruptionLoads().size(), 1u);
        r.advance(4.5);  // the event's end
        EXPECT_TRUE(r.engine->isPlayingEvent());
        EXPECT_EQ(r.engine->currentTrack()->title, "Chamada");
        EXPECT_EQ(r.engine->currentTrack()->id.rfind("calling-", 0), 0u);
        EXPECT_FALSE(r.a().playing() || r.b().playing());
        r.advance(3.5);
        EXPECT_FALSE(r.engine->isPlayingEvent());
        EXPECT_EQ(r.interruptionLoads(), (std::vector<std::string>{eventPath("e1"), "/data/calls/c1.mp3"}));
        EXPECT_TRUE(r.a().playing() || r.b().playing());
    }
}

TEST(PlayerEngine, AnUnplayableInterruptionIsLoggedAndTheBatchGoesOn) {
    test::LogCapture logs;
    Rig r;
    r.catalogue({{"p1", "Rock", {300}}}, {{"e1", 3}});
    r.setting(timeBased("s1", "e1", r.timeAt(60)));
    r.media.addBroken(eventPath("e1"));
    r.media.add("/data/calls/c1.mp3", 2);
    r.start();
    r.at(60.05);
    r.engine->playCalling("/data/calls/c1.mp3");
    r.advance(3);
    EXPECT_EQ(logs.count("[ERROR] [usePlayerEngine] Erro reproduzindo interrupção scheduled:s1"), 1);
    EXPECT_EQ(r.interruptionLoads().back(), "/data/calls/c1.mp3");
    EXPECT_FALSE(r.engine->isPlayingEvent());
    EXPECT_TRUE(r.a().playing());
    EXPECT_NEAR(r.a().position(), 60 + 1, 0.5);
}

TEST(PlayerEngine, MutedMusicStillHearsEventsAndStaysMuted) {
    Rig r;
    r.catalogue({{"p1", "Rock", {300}}}, {{"e1", 3}});
    r.setting(timeBased("s1", "e1", r.timeAt(60)));
    r.start();
    r.engine->toggleMute();
    r.at(61);
    EXPECT_GT(r.interruption().audibleLevel(), 0);
    EXPECT_DOUBLE_EQ(r.interruption().volume(), 0.4);
    r.at(65);
    EXPECT_TRUE(r.a().playing());
    EXPECT_TRUE(r.a().muted());
    EXPECT_TRUE(r.engine->isMuted());
}

TEST(PlayerEngine, AnInterruptionDuringACrossfadeResumesTheIncomingTrackWhereItWas) {
    Rig r;
    r.catalogue({{"p1", "Rock", {65, 200}}}, {{"e1", 4}});
    r.setting(timeBased("s1", "e1", r.timeAt(60)));
    r.config(80, 40, 10);
    r.start();
    r.at(60.05);  // the crossfade began at 55
    ASSERT_TRUE(r.engine->isPlayingEvent());
    EXPECT_EQ(r.current(), "e1");
    r.advance(5);
    EXPECT_FALSE(r.engine->isPlayingEvent());
    EXPECT_EQ(r.current(), "p1t1");
    EXPECT_TRUE(r.b().playing());
    EXPECT_FALSE(r.a().playing());
    EXPECT_NEAR(r.b().position(), 5.05 + 1, 0.3);  // where it was when the event came, plus the second since
    EXPECT_DOUBLE_EQ(r.b().volume(), 0.8);
}

// A calling comes at 100 s into a track. Only the entry that was current then
// goes on where it was: an entry that became current just before the calling
// or during it starts from its beginning, and its line in the play log says
// nothing of a resumption.
TEST(PlayerEngine, AfterAnInterruptionOnlyTheSameEntryGoesOnWhereItWas) {
    struct Case {
        const char* name;
        double jazzLength;
        double crossfade;
        double actionAt;
        bool skip;  // else "Tocar" on the other playlist
    };
    const Case cases[] = {
        {"another playlist during the calling", 200, 10, 101, false},
        // It would be passed over at once if it went on from 100 s.
        {"another playlist with a shorter first track", 60, 10, 101, false},
        // Its jump has not landed when the calling comes.
        {"another playlist just before the calling", 200, 10, 99.8, false},
        {"a skip just before the calling, without crossfades", 200, 0, 99.7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.logPlays();
        r.catalogue({{"p1", "Rock", {200, 200}}, {"p2", "Jazz", {c.jazzLength}}});
        r.media.add("/data/calls/c1.mp3", 3);
        r.config(80, 40, c.crossfade);
        r.start();
        const std::string next = c.skip ? r.engine->rotation()[1]->id : "p2t0";
        r.at(c.actionAt);
        if (c.skip)
            r.engine->skip();
        else if (c.actionAt < 100)
            r.engine->playPlaylist("p2");
        r.at(100);
        r.engine->playCalling("/data/calls/c1.mp3");
        ASSERT_TRUE(r.engine->isPlayingEvent());
        if (!c.skip && c.actionAt > 100) {
            r.at(c.actionAt);
            r.engine->playPlaylist("p2");
        }
        r.at(105);
        EXPECT_FALSE(r.engine->isPlayingEvent());
        EXPECT_EQ(r.current(), next);
        EXPECT_TRUE(r.music().playing());
        EXPECT_LT(r.music().position(), 2.5);
        r.engine.reset();
        for (const auto& p : r.plays()) EXPECT_FALSE(p.resumedAt) << playLine(p);
    }
}

TEST(PlayerEngine, ThePlayScreenControlsAnInterruptionNotTheMusicUnderIt) {
    Rig r;
    r.catalogue({{"p1", "Rock", {300, 300}}});
    r.media.add("/data/calls/c1.mp3", 10);
    r.start();
    r.at(30);
    r.engine->playCalling("/data/calls/c1.mp3");
    r.advance(1);
    r.engine->togglePlay();
    EXPECT_FALSE(r.interruption().playing());
    EXPECT_FALSE(r.a().playing());
    const std::uint64_t before = r.loop.wakeUps();
    r.advance(60);
    EXPECT_LE(r.loop.wakeUps() - before, 1u);  // paused, its position is not polled: only the schedule's minute
    r.engine->skip();
    r.engine->back();
    r.engine->seek(4);
    EXPECT_DOUBLE_EQ(r.engine->position(), 4);
    r.engine->togglePlay();
    r.advance(1);
    EXPECT_NEAR(r.engine->position(), 5, 0.3);  // followed again once it plays
    r.advance(5.1);
    EXPECT_FALSE(r.engine->isPlayingEvent());
    EXPECT_EQ(r.current(), "p1t0");
    EXPECT_NEAR(r.a().position(), 30, 0.3);
}

// ---- playlists, the end of the rotation, the queue ----

TEST(PlayerEngine, PlayPlaylistStartsTheRotationAtThatPlaylistAndDefersPendingEvents) {
    Rig r;
    std::vector<Playlist> five;
    for (int i = 1; i <= 5; ++i) five.push_back({"p" + std::to_string(i), "L" + std::to_string(i), {100, 100}});
    r.catalogue(five, {{"e1", 3}});
    r.setting(timeBased("s1", "e1", r.timeAt(120), 1, 0));
    r.config(80, 40, 10);
    r.start();
    r.at(125);  // the second track of the first playlist, with an event waiting
    r.engine->playPlaylist("p3");
    r.advance(2);
    std::vector<std::string> order;
    for (const auto& s : r.engine->segments()) order.push_back(s.playlistId);
    EXPECT_EQ(order, (std::vector<std::string>{"p3", "p4", "p5", "p1", "p2"}));
    EXPECT_EQ(r.engine->selectedPlaylistId(), "p3");
    EXPECT_EQ(r.engine->currentTrack(), r.engine->rotation()[0]);
    EXPECT_EQ(r.engine->currentTrack()->source.id, "p3");
    EXPECT_TRUE(r.interruptionLoads().empty());  // not at this jump
    r.at(230);                                   // but at the next change
    EXPECT_EQ(r.interruptionLoads().size(), 1u);

    // The playlist already playing: drawn anew, from its first entry.
    r.engine->playPlaylist("p3");
    r.advance(2);
    EXPECT_EQ(r.engine->currentTrack(), r.engine->rotation()[0]);
    EXPECT_NEAR(r.engine->position(), 1.25, 0.5);
    r.engine->playPlaylist("nope");
    EXPECT_EQ(r.engine->selectedPlaylistId(), "p3");
}

// The restart of the rotation is a track change: events that wait for one play there.
TEST(PlayerEngine, TheEndOfTheRotationBuildsItAgainAndPlaysOn) {
    Rig r;
    r.catalogue({{"p1", "Rock", {20, 20}}, {"p2", "Jazz", {30}}}, {{"e1", 2}});
    r.setting(timeBased("s1", "e1", r.timeAt(60), 1, 0));
    r.config(80, 40, 0);
    r.start();
    const Rotation first = r.engine->rotation();
    r.at(69);  // the last entry plays from 40 s to 70 s
    EXPECT_EQ(r.engine->rotation(), first);
    EXPECT_TRUE(r.interruptionLoads().empty());  // fired at 60 s, waiting
    r.at(75);
    EXPECT_NE(r.engine->rotation(), first);  // a new rotation
    EXPECT_EQ(r.engine->segments()[0].playlistId, "p1");
    EXPECT_EQ(r.interruptionLoads().size(), 1u);  // at the restart
    EXPECT_FALSE(r.engine->isPlayingEvent());
    EXPECT_TRUE(r.engine->isPlaying());
    EXPECT_EQ(r.engine->currentTrack(), r.engine->rotation()[0]);
    EXPECT_LT(r.engine->position(), 3.5);  // from its beginning, after the event
}

// A rotation of one entry starts over at each end, from index 0 to index 0:
// each restart is still a track change.
TEST(PlayerEngine, ARotationOfOneEntryPlaysBetweenSongEventsAtItsRestarts) {
    for (const double crossfade : {0.0, 10.0}) {
        SCOPED_TRACE(crossfade);
        Rig r;
        r.catalogue({{"p1", "Rock", {120}}}, {{"e1", 5}});
        r.setting(timeBased("s1", "e1", r.timeAt(60), 1, /*frequency=*/0));
        r.config(80, 40, crossfade);
        r.start();
        r.at(119);
        EXPECT_TRUE(r.interruptionLoads().empty());
        r.at(130);
        EXPECT_EQ(r.interruptionLoads().size(), 1u);
        EXPECT_TRUE(r.engine->isPlaying());
        EXPECT_EQ(r.current(), "p1t0");
        EXPECT_LT(r.engine->position(), 5.5);  // from its beginning, after the event
        r.at(600);
        EXPECT_EQ(r.interruptionLoads().size(), 1u);  // one firing, one play
    }
}

// "Tocar" on the playlist playing, on its first entry: the jump lands where it
// started, and the events it defers still play at the next change.
TEST(PlayerEngine, PlayingThePlaylistOnItsFirstEntryDefersEventsOnlyToTheNextChange) {
    Rig r;
    r.catalogue({{"p1", "Rock", {100, 100}}}, {{"e1", 3}});
    r.setting(timeBased("s1", "e1", r.timeAt(60), 1, /*frequency=*/0));
    r.config(80, 40, 10);
    r.start();
    r.at(70);
    r.engine->playPlaylist("p1");
    r.at(80);
    EXPECT_EQ(r.engine->currentTrack(), r.engine->rotation()[0]);
    EXPECT_TRUE(r.interruptionLoads().empty());
    r.at(175);  // the crossfade from 150 s has completed at 160 s
    EXPECT_EQ(r.interruptionLoads().size(), 1u);
}

// While nothing changes tracks (the operator paused the music for three
// hours), a setting that fires every minute keeps one waiting item: its latest
// firing, in the order of firings.
TEST(PlayerEngine, ASettingKeepsOneWaitingItemItsLatestFiring) {
    Rig r;
    r.catalogue({{"p1", "Rock", {300, 300}}}, {{"e1", 5}, {"e2", 5}});
    r.setting({{"id", "s1"}, {"event_id", "e1"}, {"frequency_type", 0}, {"interval", 1},
               {"start_time", r.timeAt(0)}, {"end_time", r.timeAt(4 * 3600)}, {"updated_at", "x"}});
    r.setting(timeBased("s2", "e2", r.timeAt(120), 1, /*frequency=*/0));
    r.config(80, 40, 10);
    r.start();
    r.at(10);
    r.engine->togglePlay();
    r.at(10 + 3 * 3600);
    r.engine->togglePlay();
    r.advance(300);  // the next change, and the events it plays
    EXPECT_EQ(r.interruptionLoads(), (std::vector<std::string>{eventPath("e2"), eventPath("e1")}));
    EXPECT_TRUE(r.engine->isPlaying());
}

TEST(PlayerEngine, TheQueueDialogSelectsThePlaylistOfTheCurrentEntry) {
    Rig r;
    r.catalogue({{"p1", "Rock", {20}}, {"p2", "Jazz", {200, 20}}});
    r.config(80, 40, 0);
    r.start();
    r.at(25);
    ASSERT_EQ(r.engine->currentTrack()->source.id, "p2");
    r.engine->selectPlaylist(std::nullopt);
    EXPECT_TRUE(r.engine->queueItems().empty());
    r.engine->openQueueDialog();
    EXPECT_TRUE(r.engine->queueDialogOpen());
    EXPECT_EQ(r.engine->selectedPlaylistId(), "p2");
    const Rotation queue = r.engine->queueItems();
    ASSERT_EQ(queue.size(), 2u);
    // The current entry is marked by its key.
    EXPECT_EQ(r.engine->entryKey(queue[0]), r.engine->entryKey(r.engine->currentTrack()));
    EXPECT_NE(r.engine->entryKey(queue[1]), r.engine->entryKey(queue[0]));
    r.engine->closeQueueDialog();
    EXPECT_FALSE(r.engine->queueDialogOpen());
    EXPECT_EQ(r.engine->selectedPlaylistId(), "p2");
}

TEST(PlayerEngine, RepeatedEventsOfOnePartShareAKey) {
    Rig r;
    r.catalogue({{"p1", "Rock", {20, 20, 20}}}, {{"e1", 2}},
                Json::array({{{"position", 1}, {"type", 1}}, {{"position", 2}, {"type", 0}}}));
    r.start();
    const Rotation q = r.engine->queueItems();
    ASSERT_EQ(q.size(), 6u);
    EXPECT_EQ(r.engine->entryKey(q[0]), r.engine->entryKey(q[2]));
    EXPECT_NE(r.engine->entryKey(q[1]), r.engine->entryKey(q[3]));
}

// ---- the play log ----

namespace {

// A line of the play log as a test expects it, times in seconds from the start.
// A failure found while an entry was only being made ready has no time of its
// own to expect: `start` NaN lets it come at any moment, as one instant.
struct Play {
    std::string id;
    PlayEnd ended;
    double start;
    double end;
    PlayKind kind = PlayKind::Music;
};

std::string describe(const std::vector<PlayRecord>& plays) {
    std::string text;
    for (const auto& p : plays) text += playLine(p) + "\n";
    return text;
}

// The lines in the order they were written, except that failures of entries
// that never sounded are compared apart, as a set.
void expectPlays(const Rig& r, const std::vector<Play>& expected) {
    const std::vector<PlayRecord> plays = r.plays();
    SCOPED_TRACE(describe(plays));
    auto unsounded = [](PlayKind kind, PlayEnd ended, bool instant) {
        return kind != PlayKind::Scheduled && kind != PlayKind::Calling && ended == PlayEnd::Failed && instant;
    };
    std::vector<PlayRecord> timed;
    std::multiset<std::string> failed, failedExpected;
    for (const auto& p : plays) {
        if (unsounded(p.kind, p.ended, p.start == p.end))
            failed.insert(p.id);
        else
            timed.push_back(p);
    }
    std::vector<Play> timedExpected;
    for (const auto& e : expected) {
        if (std::isnan(e.start))
            failedExpected.insert(e.id);
        else
            timedExpected.push_back(e);
    }
    EXPECT_EQ(failed, failedExpected);
    ASSERT_EQ(timed.size(), timedExpected.size());
    for (std::size_t i = 0; i < timed.size(); ++i) {
        const Play& e = timedExpected[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(timed[i].id, e.id);
        EXPECT_EQ(playKindName(timed[i].kind), playKindName(e.kind));
        EXPECT_EQ(playEndName(timed[i].ended), playEndName(e.ended));
        EXPECT_NEAR(r.secondsOf(timed[i].start), e.start, 0.06);
        EXPECT_NEAR(r.secondsOf(timed[i].end), e.end, 0.06);
    }
}

constexpr double kAny = std::numeric_limits<double>::quiet_NaN();

} // namespace

TEST(PlayerEngine, ThePlayLogSaysHowEachEntryEnded) {
    using E = PlayEnd;
    struct Case {
        const char* name;
        std::vector<double> lengths;
        double crossfade;
        std::vector<std::string> broken;  // tracks whose files cannot be decoded
        double actionAt;
        std::function<void(Rig&)> action;
        double until;  // then the engine goes, and what plays ends "interrupted"
        std::vector<Play> expected;
    };
    const Case cases[] = {
        {"played to its end", {20, 20}, 0, {}, 0, {}, 30,
         {{"p1t0", E::Finished, 0, 20}, {"p1t1", E::Interrupted, 20, 30}}},
        {"the next one faded in", {30, 30}, 5, {}, 0, {}, 40,
         {{"p1t0", E::Crossfaded, 0, 30}, {"p1t1", E::Interrupted, 30, 40}}},
        {"skipped", {60, 60}, 0, {}, 10, [](Rig& r) { r.engine->skip(); }, 20,
         {{"p1t0", E::Skipped, 0, 10.6}, {"p1t1", E::Interrupted, 10.6, 20}}},
        // Skip moves to just before the crossfade, which then runs its course.
        {"skipped into a crossfade", {60, 60}, 5, {}, 10, [](Rig& r) { r.engine->skip(); }, 20,
         {{"p1t0", E::Skipped, 0, 15.5}, {"p1t1", E::Interrupted, 15.5, 20}}},
        {"back", {60, 60}, 0, {}, 70, [](Rig& r) { r.engine->back(); }, 80,
         {{"p1t0", E::Finished, 0, 60}, {"p1t1", E::Skipped, 60, 70.6}, {"p1t0", E::Interrupted, 70.6, 80}}},
        // Skip on the last entry does nothing, so it finishes.
        {"skip on the last entry", {30}, 0, {}, 10, [](Rig& r) { r.engine->skip(); }, 40,
         {{"p1t0", E::Finished, 0, 30}, {"p1t0", E::Interrupted, 30, 40}}},
        {"a file that cannot be decoded", {20, 20, 20}, 0, {"p1t1"}, 0, {}, 30,
         {{"p1t0", E::Finished, 0, 20}, {"p1t1", E::Failed, kAny, kAny}, {"p1t2", E::Interrupted, 20, 30}}},
        {"a file that cannot be decoded, met by a crossfade", {20, 20, 20}, 5, {"p1t1"}, 0, {}, 30,
         {{"p1t0", E::Crossfaded, 0, 20}, {"p1t1", E::Failed, kAny, kAny}, {"p1t2", E::Interrupted, 20, 30}}},
        {"a file that fails while it plays", {60, 60}, 0, {}, 10, [](Rig& r) { r.a().failNow(); }, 20,
         {{"p1t0", E::Failed, 0, 10}, {"p1t1", E::Interrupted, 10, 20}}},
        // What it ended was silent: the next starts at once, without a fade-out first.
        {"ended by the watchdog", {60, 60}, 5, {}, 10, [](Rig& r) { r.engine->endCurrentItem(E::Watchdog); }, 20,
         {{"p1t0", E::Watchdog, 0, 10}, {"p1t1", E::Interrupted, 10, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.logPlays();
        r.catalogue({{"p1", "Rock", c.lengths}});
        for (const auto& id : c.broken) r.media.addBroken(ScriptedBackend::pathOf("Rock", id));
        r.config(80, 40, c.crossfade);
        r.start();
        if (c.action) {
            r.at(c.actionAt);
            c.action(r);
        }
        r.at(c.until);
        r.engine.reset();
        expectPlays(r, c.expected);
        for (const auto& p : r.plays()) {
            if (p.id.empty()) continue;
            EXPECT_EQ(p.title, "T " + p.id);
            EXPECT_EQ(p.playlistId, "p1");
            EXPECT_EQ(p.playlistName, "Rock");
            EXPECT_FALSE(p.resumedAt);
        }
    }
}

// Interruptions end the music's line; each play has a line of its own; the
// music that goes on starts a new line that says where in the track it went
// on, and a track that starts again after between-song events does not.
TEST(PlayerEngine, ThePlayLogAccountsForInterruptionsAndWhatTheyInterrupted) {
    using E = PlayEnd;
    using K = PlayKind;
    Rig r;
    r.logPlays();
    r.catalogue({{"p1", "Rock", {150, 150}}}, {{"e1", 6}, {"e2", 4}});
    r.setting(timeBased("s1", "e1", r.timeAt(60), /*interval=*/2));
    r.setting(timeBased("s2", "e2", r.timeAt(120), 1, /*frequency=*/0));
    r.media.add("/data/calls/c1.mp3", 3);
    r.config(80, 40, 10);
    r.start();
    r.at(100);
    r.engine->playCalling("/data/calls/c1.mp3");
    r.at(200);
    r.engine.reset();

    // The resumed track ends at 103 + (150 - 87.95); its crossfade completes at the next poll.
    const double change = 165.25;
    const std::vector<PlayRecord> plays = r.plays();
    ASSERT_EQ(plays.size(), 8u) << describe(plays);
    expectPlays(r, {{"p1t0", E::Interrupted, 0, 60.05},
                    {"e1", E::Finished, 60.05, 66.05, K::Scheduled},
                    {"e1", E::Finished, 66.05, 72.05, K::Scheduled},
                    {"p1t0", E::Interrupted, 72.05, 100},
                    {plays[4].id, E::Finished, 100, 103, K::Calling},
                    {"p1t0", E::Crossfaded, 103, change},
                    {"e2", E::Finished, change, change + 4, K::Scheduled},
                    {"p1t1", E::Interrupted, change + 4, 200}});
    EXPECT_EQ(plays[1].setting, "s1");
    EXPECT_EQ(plays[1].title, "Spot e1");
    EXPECT_EQ(plays[4].title, "Chamada");
    EXPECT_EQ(plays[4].id.rfind("calling-", 0), 0u);
    EXPECT_EQ(plays[6].setting, "s2");
    // Where the music went on: the position polled when the interruption came.
    std::vector<std::optional<double>> resumed;
    for (const auto& p : plays) resumed.push_back(p.resumedAt);
    EXPECT_EQ(resumed, (std::vector<std::optional<double>>{std::nullopt, std::nullopt, std::nullopt, 60.0, std::nullopt,
                                                           87.95, std::nullopt, std::nullopt}));
    // Nothing is left out: each line begins where the one before ended.
    for (std::size_t i = 1; i < plays.size(); ++i) EXPECT_EQ(plays[i].start, plays[i - 1].end) << i;
}

TEST(PlayerEngine, AFiringThatCannotPlayIsAFailedLine) {
    using E = PlayEnd;
    using K = PlayKind;
    for (const bool noFile : {true, false}) {
        SCOPED_TRACE(noFile ? "no file" : "a file that cannot be decoded");
        Rig r;
        r.logPlays();
        r.catalogue({{"p1", "Rock", {300}}}, {{"e1", 6}});
        r.setting(timeBased("s1", "e1", r.timeAt(60)));
        if (noFile)
            r.backend.withoutUrl.insert("e1");
        else
            r.media.addBroken(eventPath("e1"));
        r.start();
        r.at(90);
        r.engine.reset();
        if (noFile)
            // The music never stopped for it.
            expectPlays(r, {{"e1", E::Failed, 60.05, 60.05, K::Scheduled}, {"p1t0", E::Interrupted, 0, 90}});
        else
            expectPlays(r, {{"p1t0", E::Interrupted, 0, 60.05},
                            {"e1", E::Failed, 60.05, 60.05, K::Scheduled},
                            {"p1t0", E::Interrupted, 60.05, 90}});
        EXPECT_EQ(r.plays().at(noFile ? 0 : 1).setting, "s1");
    }
}

// Asleep across the minute of two firings: on waking, a firing up to five
// minutes late plays (at once, or at the next track change, as its setting
// says); an older one does not play, and its line in the play log says it was
// missed, at the time it was due.
TEST(PlayerEngine, FiringsFoundOnWakingPlayLateOrAreLoggedAsMissed) {
    test::ZoneGuard zone("<-03>3");
    test::LogCapture logs;
    const struct {
        const char* name;
        std::chrono::seconds asleep;  // from 110 s
        PlayEnd ended;
    } cases[] = {
        {"asleep 75 s", std::chrono::seconds(75), PlayEnd::Finished},
        {"asleep 10 minutes", std::chrono::seconds(600), PlayEnd::Missed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.logPlays();
        r.catalogue({{"p1", "Rock", {150, 150}}}, {{"e1", 6}, {"e2", 4}});
        r.setting(timeBased("s1", "e1", r.timeAt(120)));
        r.setting(timeBased("s2", "e2", r.timeAt(120), 1, /*frequency=*/0));
        r.config(80, 40, 0);
        r.start();
        r.at(110);
        r.loop.virtualClock().stepWall(c.asleep);
        r.at(400);
        EXPECT_EQ(r.interruptionLoads().size(), c.ended == PlayEnd::Missed ? 0u : 2u);
        r.engine.reset();

        std::vector<std::string> settings;
        for (const PlayRecord& p : r.plays()) {
            if (p.kind != PlayKind::Scheduled) continue;
            settings.push_back(p.setting);
            EXPECT_EQ(playEndName(p.ended), playEndName(c.ended)) << p.setting;
            if (c.ended == PlayEnd::Missed) {
                EXPECT_EQ(p.start, p.end) << p.setting;
                EXPECT_NEAR(r.secondsOf(p.start), 120.05, 0.001) << p.setting;
            } else {
                EXPECT_GT(r.secondsOf(p.start), 110 + c.asleep.count()) << p.setting;
            }
        }
        EXPECT_EQ(settings, (std::vector<std::string>{"s1", "s2"}));
    }
    EXPECT_EQ(logs.count("[WARN] [usePlayerEngine] Scheduled event s1 missed: due at 2026-03-02T07:02:00.050-03:00"), 1);
    EXPECT_EQ(logs.count("[WARN] [usePlayerEngine] Scheduled event s2 missed: due at 2026-03-02T07:02:00.050-03:00"), 1);
}

TEST(PlayerEngine, ThePlayLogFollowsTheLocalDateAcrossMidnight) {
    test::ZoneGuard zone("<-03>3");
    // 2026-03-01 23:59:00 local.
    Rig r(WallTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 2)) + std::chrono::minutes(179));
    r.logPlays();
    r.catalogue({{"p1", "Rock", {120, 120}}});
    r.config(80, 40, 0);
    r.start();
    r.at(150);
    r.engine.reset();
    const auto first = readPlayDay(r.playLog->folder() / "plays-2026-03-01.jsonl").records;
    const auto second = readPlayDay(r.playLog->folder() / "plays-2026-03-02.jsonl").records;
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(localTimestamp(first[0].start), "2026-03-01T23:59:00.000-03:00");
    EXPECT_EQ(localTimestamp(first[0].end), "2026-03-02T00:01:00.000-03:00");
    EXPECT_EQ(playEndName(first[0].ended), "finished");
    EXPECT_EQ(localTimestamp(second[0].start), "2026-03-02T00:01:00.000-03:00");
    EXPECT_EQ(second[0].id, "p1t1");
}

// The same store with and without a place to write the log: the same decks do
// the same things at the same moments, and each line lost is one warning.
TEST(PlayerEngine, AnUnwritablePlayLogChangesNothingOfThePlayback) {
    std::vector<std::vector<FakeDeck::Call>> calls[2];
    int lines = 0;
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "writable" : "unwritable");
        test::LogCapture logs;
        Rig r;
        r.logPlays();
        if (!writable) test::writeFile(r.playLog->folder(), "a file where the folder should be");
        r.catalogue({{"p1", "Rock", {20, 20, 20}}}, {{"e1", 6}});
        r.setting(timeBased("s1", "e1", r.timeAt(60)));
        r.media.add("/data/calls/c1.mp3", 3);
        r.config(80, 40, 2);
        r.start();
        r.at(30);
        r.engine->skip();
        r.at(45);
        r.engine->playCalling("/data/calls/c1.mp3");
        r.at(90);
        for (FakeDeck* deck : r.decks) calls[writable ? 0 : 1].push_back(deck->calls());
        r.engine.reset();
        if (writable) {
            lines = static_cast<int>(r.plays().size());
            EXPECT_EQ(logs.count("Play log line dropped"), 0);
        } else {
            EXPECT_EQ(logs.count("[WARN] [playLog] Play log line dropped"), lines);
        }
    }
    EXPECT_GE(lines, 7);
    ASSERT_EQ(calls[0].size(), calls[1].size());
    for (std::size_t d = 0; d < calls[0].size(); ++d) {
        ASSERT_EQ(calls[0][d].size(), calls[1][d].size()) << "deck " << d;
        for (std::size_t i = 0; i < calls[0][d].size(); ++i) {
            const auto &a = calls[0][d][i], &b = calls[1][d][i];
            EXPECT_TRUE(a.op == b.op && a.value == b.value && a.path == b.path && a.atMs == b.atMs)
                << "deck " << d << " call " << i << ": " << a.op << " / " << b.op;
        }
    }
}

// An operator's pause ends the line; the music that goes on starts a new line
// that says where in the track it went on.
TEST(PlayerEngine, APauseEndsTheLineAndTheMusicThatGoesOnStartsANewOne) {
    using E = PlayEnd;
    Rig r;
    r.logPlays();
    r.catalogue({{"p1", "Rock", {300}}});
    r.config(80, 40, 10);
    r.start();
    r.at(50);
    r.engine->togglePlay();
    r.at(200);
    r.engine->togglePlay();
    r.at(250);
    r.engine.reset();
    expectPlays(r, {{"p1t0", E::Interrupted, 0, 50}, {"p1t0", E::Interrupted, 200, 250}});
    const auto plays = r.plays();
    EXPECT_FALSE(plays.at(0).resumedAt);
    ASSERT_TRUE(plays.at(1).resumedAt);
    EXPECT_NEAR(*plays[1].resumedAt, 50, 0.3);
}

// The process stops (nothing runs, the output takes no sound, the decks stand
// still) for 20 s, or 75 s, in the middle of a track: its line counts what was
// heard, and the next line begins when the next track does.
TEST(PlayerEngine, ThePlayLogCountsOnlyWhatTheOutputTook) {
    using E = PlayEnd;
    for (const double stopped : {20.0, 75.0}) {
        SCOPED_TRACE(stopped);
        Rig r;
        r.logPlays();
        std::int64_t lostMs = 0;
        // 1,000 frames a second, none while the process is stopped.
        r.output = [&] {
            const auto taken = static_cast<std::uint64_t>(r.loop.nowMs() - lostMs);
            return SilenceWatchdog::OutputReading{1000, taken, taken, 0};
        };
        r.catalogue({{"p1", "Rock", {60, 60}}});
        r.config(80, 40, 0);
        r.start();
        r.at(30);
        for (FakeDeck* deck : r.decks) deck->setStalled(true);
        const auto stoppedMs = std::llround(stopped * 1000);
        r.loop.virtualClock().setMs(r.loop.nowMs() + stoppedMs);  // no timer runs meanwhile
        lostMs += stoppedMs;
        r.loop.runUntilIdle();
        for (FakeDeck* deck : r.decks) deck->setStalled(false);
        r.at(stopped + 75);
        r.engine.reset();
        expectPlays(r, {{"p1t0", E::Finished, 0, 60}, {"p1t1", E::Interrupted, stopped + 60, stopped + 75}});
    }
}

// ---- teardown ----

TEST(PlayerEngine, TeardownInTheMiddleOfALoadOrAnInterruptionEndsEverything) {
    for (const double at : {0.2, 0.7, 61.0}) {
        SCOPED_TRACE(at);
        Rig r;
        r.catalogue({{"p1", "Rock", {300}}}, {{"e1", 30}});
        r.setting(timeBased("s1", "e1", r.timeAt(60)));
        r.backend.delayMs = 100;
        r.backend.downloadMs = 400;
        r.start();
        r.at(at);
        const auto callsBefore = r.backend.calls.size();
        r.engine.reset();
        r.advance(120);  // late answers and reports end without effect
        EXPECT_EQ(r.backend.calls.size(), callsBefore);
    }
}

// A track that sounds like nothing (here: an output that stays below the
// silence level while the deck plays) is ended by the watchdog after 8 s and
// the rotation moves on; the play log says so. Silence the operator asked for
// is left alone.
TEST(PlayerEngine, TheWatchdogEndsASilentTrackButNotAPause) {
    Rig r;
    r.logPlays();
    bool audible = true;
    std::uint64_t audibleUntil = 0;
    // An output at 1,000 frames a second that keeps pace with the loop.
    r.output = [&] {
        const auto rendered = static_cast<std::uint64_t>(r.loop.nowMs());
        if (audible) audibleUntil = rendered;
        return SilenceWatchdog::OutputReading{1000, rendered, audibleUntil, 0};
    };
    r.catalogue({{"p1", "Rock", {120, 120, 120}}});
    r.config(80, 40, 5);
    r.start();
    r.at(10);
    r.engine->togglePlay();  // the operator pauses, in silence, for a minute
    audible = false;
    r.at(70);
    EXPECT_EQ(r.current(), "p1t0");
    r.engine->togglePlay();
    audible = true;
    r.at(80);
    audible = false;  // from here the track is silent
    r.at(80 + SilenceWatchdog::kQuietLimitMs / 1000.0 - 0.5);
    EXPECT_EQ(r.current(), "p1t0");
    r.at(80 + SilenceWatchdog::kQuietLimitMs / 1000.0 + 1.5);
    EXPECT_EQ(r.current(), "p1t1");
    audible = true;
    r.at(100);
    r.engine.reset();
    const std::vector<PlayRecord> plays = r.plays();
    ASSERT_GE(plays.size(), 2u);
    EXPECT_EQ(plays[0].id, "p1t0");
    EXPECT_EQ(plays[0].ended, PlayEnd::Interrupted);  // the pause
    EXPECT_EQ(plays[1].id, "p1t0");
    EXPECT_EQ(plays[1].ended, PlayEnd::Watchdog);
}

// Paused, the engine wakes its loop only for the schedule's minute: the
// crossfade poll and the watchdog sleep, and both follow the music again once
// it plays.
TEST(PlayerEngine, PausedItWakesOnlyForTheScheduleEachMinute) {
    Rig r;
    r.output = [&r] {
        const auto rendered = static_cast<std::uint64_t>(r.loop.nowMs());  // keeps pace, audible
        return SilenceWatchdog::OutputReading{1000, rendered, rendered, 0};
    };
    r.catalogue({{"p1", "Rock", {120, 120}}});
    r.config(80, 40, 5);
    r.start();
    r.at(10);
    r.engine->togglePlay();
    r.at(11);
    const std::uint64_t before = r.loop.wakeUps();
    r.at(611);
    EXPECT_EQ(r.loop.wakeUps() - before, 10u);  // 50 ms past each of the ten minutes
    EXPECT_NEAR(r.engine->position(), 10, 0.3);

    r.engine->togglePlay();
    r.advance(2);
    EXPECT_NEAR(r.engine->position(), 12, 0.3);
    r.advance(120 - 12 + 1);  // through the crossfade into the next track
    EXPECT_EQ(r.current(), "p1t1");
}

// Spots shorter than the crossfade, between-song events at their changes, a
// slow load at the wrap: the music always goes on, every entry has a line of
// its own, and the lines tile the time.
TEST(PlayerEngine, ShortSpotsAndEventsAtTheirChangesLeaveNoGapInTheMusicOrTheLog) {
    struct Case {
        const char* name;
        double crossfade;
        std::int64_t loadMs;
    };
    for (const Case& c : {Case{"crossfades", 6, 0}, Case{"no crossfades, slow loads", 0, 300}}) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.logPlays();
        r.catalogue({{"p1", "Rock", {30, 30, 30}}}, {{"e1", 4}, {"e2", 5}},
                    Json::array({{{"position", 1}, {"type", 0}}, {{"position", 2}, {"type", 1}}}));
        for (std::size_t i = 0; i < 3; ++i) r.media.add(ScriptedBackend::pathOf("Rock", "p1t" + std::to_string(i)), 30, c.loadMs);
        r.setting(timeBased("s1", "e2", r.timeAt(60), 1, /*frequency=*/0));  // between songs
        r.setting(timeBased("s2", "e1", r.timeAt(120), 1, /*frequency=*/2));  // at the song's end
        r.config(80, 40, c.crossfade);
        r.start();
        std::vector<std::string> order;  // the rotation, twice over
        for (int round = 0; round < 2; ++round)
            for (const auto& entry : r.engine->rotation()) order.push_back(entry->id);
        ASSERT_EQ(order.size(), 10u);  // p1t0 e1 p1t1 e2 p1t2, twice
        r.at(175);
        EXPECT_TRUE(r.engine->isPlaying());
        r.engine.reset();

        const std::vector<PlayRecord> plays = r.plays();
        SCOPED_TRACE(describe(plays));
        std::vector<std::string> aired;
        int scheduled = 0;
        for (std::size_t i = 0; i < plays.size(); ++i) {
            EXPECT_GT(plays[i].end, plays[i].start) << i;
            if (i > 0) {
                EXPECT_EQ(plays[i].start, plays[i - 1].end) << i;
            }
            if (plays[i].kind == PlayKind::Scheduled)
                ++scheduled;
            else if (!plays[i].resumedAt && (aired.empty() || plays[i - 1].kind != PlayKind::Scheduled ||
                                             plays[i].id != aired.back()))
                aired.push_back(plays[i].id);
        }
        EXPECT_EQ(scheduled, 2);
        ASSERT_LE(aired.size(), order.size());
        EXPECT_GE(aired.size(), 7u);
        EXPECT_TRUE(std::equal(aired.begin(), aired.end(), order.begin()));
    }
}

// ---- the catalogue: files as they arrive, the saved load, changes while playing ----

TEST(PlayerEngine, MusicStartsWithTheFirstFilesAndTheOthersJoinAsTheyArrive) {
    constexpr int kAtOnce = PlayerEngine::kDownloadsAtOnce;
    constexpr int kTracks = 2 * kAtOnce;  // two rounds of downloads
    Rig r;
    r.catalogue({{"p1", "Rock", std::vector<double>(kTracks, 30)}});
    r.backend.downloadMs = 2000;
    r.make();
    r.change();
    r.advance(0.5);
    const Rotation& rotation = r.engine->rotation();
    ASSERT_EQ(rotation.size(), static_cast<std::size_t>(kTracks));
    // A few downloads at a time, the rotation's first entries first.
    std::vector<std::string> asked;
    for (const auto& call : r.backend.calls)
        if (call.rfind("download ", 0) == 0) asked.push_back(call);
    ASSERT_EQ(asked.size(), static_cast<std::size_t>(kAtOnce));
    for (std::size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(asked[i], "download Rock/" + rotation[i]->id);
    // Nothing can play yet: silence is expected, and the watchdog would not call it a stall.
    EXPECT_EQ(r.engine->engineState(), EngineState::Ready);
    EXPECT_FALSE(r.engine->isPlaying());
    EXPECT_FALSE(r.engine->soundExpected());
    EXPECT_EQ(r.engine->missingFiles(), kTracks);

    r.advance(2);  // the first round is there, the others on their way
    EXPECT_TRUE(r.engine->isPlaying());
    EXPECT_EQ(r.current(), rotation[0]->id);
    EXPECT_EQ(r.engine->missingFiles(), kTracks - kAtOnce);
    ASSERT_TRUE(r.engine->downloadProgress());
    EXPECT_EQ(r.engine->downloadProgress()->downloaded, kAtOnce);

    r.advance(2);
    EXPECT_EQ(r.engine->missingFiles(), 0);
    EXPECT_FALSE(r.engine->downloadProgress());
    // The late files play in the rotation's order.
    r.advance(kTracks * 30 + 5);
    std::vector<std::string> expected;
    for (const auto& entry : rotation) expected.push_back(ScriptedBackend::pathOf("Rock", entry->id));
    const std::vector<std::string> loads = r.musicLoads();
    ASSERT_GE(loads.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(loads.begin(), loads.begin() + kTracks), expected);
}

TEST(PlayerEngine, AStalledDownloadIsPassedOverAbandonedAndTriedAgainAtResync) {
    const std::vector<Playlist> list{{"p1", "Rock", {30, 30, 30, 30}}};
    const std::vector<std::string> ids = rotationIdsOf(list);
    const std::string stalled = ids.at(1);
    Rig r;
    r.catalogue(list);
    // The host gives a download up after 30 s without a byte.
    r.backend.slowDownloads[stalled] = 30'000;
    r.backend.failingDownloads.insert(stalled);
    r.start();
    r.advance(1);
    EXPECT_EQ(r.current(), ids[0]);  // the music does not wait for it
    EXPECT_EQ(r.engine->missingFiles(), 1);
    r.at(32);
    EXPECT_EQ(r.current(), ids[2]);  // passed over
    EXPECT_FALSE(r.engine->downloadProgress());
    EXPECT_EQ(r.engine->missingFiles(), 1);
    const std::string download = "download Rock/" + stalled;
    EXPECT_EQ(r.backend.count(download), 1);
    EXPECT_EQ(r.backend.count("download "), 4);  // nothing is tried again by itself

    r.backend.failingDownloads.clear();
    r.backend.slowDownloads.clear();
    r.backend.unreachable = true;
    EXPECT_EQ(r.resync(), false);  // the address could not be asked for
    EXPECT_EQ(r.engine->missingFiles(), 1);
    r.backend.unreachable = false;
    EXPECT_EQ(r.resync(), true);
    EXPECT_EQ(r.backend.count(download), 2);
    EXPECT_EQ(r.backend.count("download "), 5);  // only the missing file
    EXPECT_EQ(r.engine->missingFiles(), 0);
    EXPECT_EQ(r.engine->localFiles().count("p1:" + stalled), 1u);
}

TEST(PlayerEngine, WithoutTheServiceTheSavedLoadPlaysTheFilesOnDiskAndFiresTheSchedule) {
    Rig r;
    r.catalogue({{"p1", "Rock", {30, 30, 30}}, {"p2", "Jazz", {30, 30}}}, {{"e1", 5}});
    r.setting(timeBased("s1", "e1", r.timeAt(120)));
    r.start();
    EXPECT_FALSE(r.engine->fromCache());
    ASSERT_EQ(r.backend.count("save load"), 1);

    // The next start finds no service, and one file gone from the disk.
    r.backend.unreachable = true;
    r.backend.stored.erase(ScriptedBackend::pathOf("Jazz", "p2t1"));
    r.backend.calls.clear();
    r.restart();
    r.advance(1);
    const PlayerEngine& e = *r.engine;
    EXPECT_EQ(e.engineState(), EngineState::Ready);
    EXPECT_TRUE(e.fromCache());
    EXPECT_TRUE(e.isPlaying());
    EXPECT_EQ(e.missingFiles(), 1);
    std::set<std::string> ids;
    for (const auto& entry : e.rotation()) ids.insert(entry->id);
    EXPECT_EQ(ids, (std::set<std::string>{"p1t0", "p1t1", "p1t2", "p2t0"}));
    EXPECT_EQ(r.backend.count("download "), 0);
    EXPECT_EQ(r.backend.count("save load"), 0);  // what was saved stays as it was
    r.at(125);
    EXPECT_EQ(r.interruptionLoads(), std::vector<std::string>{eventPath("e1")});

    // Another customer's saved load never plays.
    r.restart("c2");
    r.advance(1);
    EXPECT_EQ(r.engine->engineState(), EngineState::Error);
    EXPECT_FALSE(r.engine->isPlaying());
    EXPECT_EQ(r.resync(), false);

    // A sync still waiting when the engine goes hears that it did not reach the service.
    r.backend.delayMs = 5000;
    auto answer = std::make_shared<std::optional<bool>>();
    auto run = [](PlayerEngine& e, std::shared_ptr<std::optional<bool>> out) -> Task<void> { *out = co_await e.resync(); };
    TaskScope scope;
    scope.spawn(run(*r.engine, answer));
    r.advance(1);
    EXPECT_FALSE(answer->has_value());
    r.engine.reset();
    r.advance(1);
    EXPECT_EQ(*answer, std::optional<bool>(false));
}

TEST(PlayerEngine, BackOnlineTheFreshRotationFollowsThePlayingTrackWithNoGap) {
    Rig r;
    r.catalogue({{"p1", "Rock", {40, 40, 40}}, {"p2", "Jazz", {40, 40}}});
    r.start();
    r.backend.unreachable = true;
    r.backend.stored.erase(ScriptedBackend::pathOf("Jazz", "p2t1"));
    r.restart();
    r.advance(5);
    ASSERT_TRUE(r.engine->fromCache());
    EXPECT_EQ(r.resync(), false);  // still nobody there
    EXPECT_TRUE(r.engine->fromCache());

    const TrackRef playing = r.engine->currentTrack();
    const double at = r.engine->position();
    FakeDeck& deck = r.music();
    const int loads = deck.loadCount();
    r.backend.unreachable = false;
    EXPECT_EQ(r.resync(), true);
    EXPECT_FALSE(r.engine->fromCache());
    EXPECT_EQ(r.engine->missingFiles(), 0);
    EXPECT_EQ(r.backend.count("download Jazz/p2t1"), 2);  // at the first start, and now again
    // The track goes on where it was, on its deck; the fresh rotation comes after it.
    EXPECT_EQ(r.engine->currentTrack(), playing);
    EXPECT_NEAR(r.engine->position(), at + 1, 0.3);
    EXPECT_TRUE(deck.playing());
    EXPECT_EQ(deck.loadCount(), loads);
    const auto& rotation = r.engine->rotation();
    const auto index = static_cast<std::size_t>(std::find(rotation.begin(), rotation.end(), playing) - rotation.begin());
    ASSERT_EQ(rotation.size(), index + 1 + 5);
    const TrackRef next = rotation[index + 1];
    r.playOnUntilTheNextEntry(60);
    EXPECT_EQ(r.engine->currentTrack(), next);
}

TEST(PlayerEngine, AChangedPlaylistFollowsThePlayingTrackAndItsOldFileGoesOnceNoDeckHoldsIt) {
    Rig r;
    r.catalogue({{"p1", "Rock", {60, 60, 60}}, {"p2", "Jazz", {60, 60}}});
    r.start();
    r.advance(10);
    const TrackRef playing = r.engine->currentTrack();
    ASSERT_TRUE(playing && playing->source.id == "p1");
    FakeDeck& deck = r.music();
    const int loads = deck.loadCount();

    // Rock changes: the playing track leaves it and another comes in; Pop is new.
    Json rock = Json::array();
    for (const std::string id : {"p1t0", "p1t1", "p1t2", "p1t9"}) {
        if (id == playing->id) continue;
        rock.push_back({{"type", 1}, {"item_id", id}, {"playlist_id", "p1"}, {"title", "T " + id}, {"duration", 60}});
    }
    r.media.add(ScriptedBackend::pathOf("Rock", "p1t9"), 60);
    r.backend.items["p1"] = rock;
    r.prefs["playlists"][0]["updated_at"] = "y";
    r.prefs["playlists"].push_back({{"id", "p3"}, {"name", "Pop"}, {"updated_at", "x"}});
    r.backend.items["p3"] = Json::array({{{"type", 1}, {"item_id", "p3t0"}, {"playlist_id", "p3"}, {"duration", 60}}});
    r.media.add(ScriptedBackend::pathOf("Pop", "p3t0"), 60);
    r.change();
    r.advance(1);

    EXPECT_EQ(r.backend.count("items p1"), 2);
    EXPECT_EQ(r.backend.count("items p2"), 1);  // unchanged: not asked again
    EXPECT_EQ(r.backend.count("items p3"), 1);
    // The files of what changed are fetched afresh, over any old ones; the others stay.
    EXPECT_EQ(r.backend.count("refresh Rock/"), 3);
    EXPECT_EQ(r.backend.count("refresh Rock/p1t9"), 1);
    EXPECT_EQ(r.backend.count("refresh Pop/p3t0"), 1);
    EXPECT_EQ(r.backend.count("refresh Jazz/"), 0);
    EXPECT_EQ(r.backend.count("download "), 5);  // the first load's
    EXPECT_EQ(r.engine->playlists().size(), 3u);
    // Not restarted, not cut, not deleted under its deck.
    EXPECT_EQ(r.engine->currentTrack(), playing);
    EXPECT_NEAR(r.engine->position(), 11, 0.3);
    EXPECT_TRUE(deck.playing());
    EXPECT_EQ(deck.loadCount(), loads);
    EXPECT_EQ(r.backend.count("delete "), 0);

    const auto& rotation = r.engine->rotation();
    const auto index = static_cast<std::size_t>(std::find(rotation.begin(), rotation.end(), playing) - rotation.begin());
    ASSERT_EQ(rotation.size(), index + 1 + 6);
    const TrackRef next = rotation[index + 1];
    r.engine->openQueueDialog();
    EXPECT_EQ(r.engine->selectedPlaylistId(), "p1");
    for (const TrackRef& entry : r.engine->queueItems()) EXPECT_NE(entry->id, playing->id);  // the new Rock
    r.playOnUntilTheNextEntry(60);
    EXPECT_EQ(r.engine->currentTrack(), next);
    EXPECT_EQ(r.backend.count("delete "), 0);  // the deck that played it still holds it

    r.advance(120);  // that deck has moved on
    EXPECT_EQ(r.backend.count("delete Rock/" + playing->id), 1);
    EXPECT_EQ(r.backend.count("delete "), 1);
    EXPECT_EQ(r.engine->localFiles().count("p1:" + playing->id), 0u);
}

// A change leaves the playing track's file to go once no deck holds it; the
// program ends before that. The next start removes it, from the service's
// catalogue or from the saved one, unless the catalogue needs it again.
TEST(PlayerEngine, AFileLeftToDeleteByARunThatEndedGoesAtTheNextStart) {
    struct Case {
        const char* what;
        bool putBack;      // the customer put the track back before the next start
        bool unreachable;  // the next start finds no service
        bool deleted;
    };
    for (const Case c : {Case{"gone from the catalogue", false, false, true},
                         Case{"gone, and the service down", false, true, true},
                         Case{"back in the catalogue", true, false, false}}) {
        SCOPED_TRACE(c.what);
        Rig r;
        r.catalogue({{"p1", "Rock", {60, 60, 60}}});
        const Json before = r.backend.items["p1"];
        r.start();
        r.advance(10);
        const TrackRef playing = r.engine->currentTrack();
        ASSERT_TRUE(playing);
        const std::string file = ScriptedBackend::pathOf("Rock", playing->id);
        Json rock = Json::array();
        for (const Json& item : before)
            if (item["item_id"] != playing->id) rock.push_back(item);
        r.backend.items["p1"] = rock;
        r.prefs["playlists"][0]["updated_at"] = "y";
        r.change();
        r.advance(1);
        ASSERT_EQ(r.backend.count("delete "), 0);  // its deck still holds it

        if (c.putBack) {
            r.backend.items["p1"] = before;
            r.prefs["playlists"][0]["updated_at"] = "z";
        }
        r.backend.unreachable = c.unreachable;
        r.restart();
        r.advance(1);
        EXPECT_EQ(r.engine->fromCache(), c.unreachable);
        EXPECT_EQ(r.backend.count("delete Rock/" + playing->id), c.deleted ? 1 : 0);
        EXPECT_EQ(r.backend.count("delete "), c.deleted ? 1 : 0);
        EXPECT_EQ(r.backend.stored.count(file), c.deleted ? 0u : 1u);
    }
}

// The service goes away between the playlists' items and an event's metadata:
// that load or change found no service, as if the items had not come either,
// rather than a catalogue with a nameless event that replaces the saved one.
TEST(PlayerEngine, AnEventsMetadataThatFindsNoServiceLeavesTheLoadOrChangeUnreached) {
    Rig r;
    r.catalogue({{"p1", "Rock", {30, 30}}}, {{"e1", 5}});
    r.start();
    const std::string saved = r.backend.savedLoadText;
    ASSERT_NE(saved.find("Spot e1"), std::string::npos);

    // At a start: the saved load plays, and stays as it was.
    r.backend.unreachableMetadata.insert("e1");
    r.backend.calls.clear();
    r.restart();
    r.advance(1);
    EXPECT_TRUE(r.engine->fromCache());
    EXPECT_TRUE(r.engine->isPlaying());
    EXPECT_EQ(r.backend.count("save load"), 0);
    EXPECT_EQ(r.backend.savedLoadText, saved);
    EXPECT_EQ(r.resync(), false);  // the sync loop backs off and tries again
    r.backend.unreachableMetadata.clear();
    EXPECT_EQ(r.resync(), true);
    EXPECT_FALSE(r.engine->fromCache());

    // At a change of the event: nothing changes until a later resync reaches the service.
    r.backend.metadatas["e1"].title = "Spot novo";
    r.prefs["events"][0]["updated_at"] = "y";
    r.backend.unreachableMetadata.insert("e1");
    r.backend.calls.clear();
    r.change();
    EXPECT_EQ(r.resync(), false);
    EXPECT_EQ(r.backend.count("save load"), 0);
    r.backend.unreachableMetadata.clear();
    EXPECT_EQ(r.resync(), true);
    EXPECT_EQ(r.backend.count("save load"), 1);
    EXPECT_NE(r.backend.savedLoadText.find("Spot novo"), std::string::npos);
}

// The minute's tick has fired with the old settings when the change arrives:
// a setting due in that minute still fires, and the restamped one does not fire again.
TEST(PlayerEngine, ASettingsChangeJustAfterTheMinuteNeitherRepeatsNorDropsAFiring) {
    Rig r;
    r.catalogue({{"p1", "Rock", {600}}}, {{"e1", 5}, {"e2", 5}});
    r.setting(timeBased("s1", "e1", r.timeAt(60)));
    r.start();
    r.at(60.3);
    EXPECT_EQ(r.interruptionLoads(), std::vector<std::string>{eventPath("e1")});

    r.prefs["events_settings"][0]["updated_at"] = "y";
    r.setting(timeBased("s2", "e2", r.timeAt(60)));
    r.change();
    r.at(240);
    EXPECT_EQ(r.interruptionLoads(), (std::vector<std::string>{eventPath("e1"), eventPath("e2")}));
    EXPECT_EQ(r.backend.count("items "), 1);  // settings alone fetch nothing
}
