// The playing state: its file read back or refused, and the engine going on
// where an earlier one was, on virtual time with fake decks.
#include "playback/playing_state.hpp"

#include "fakes/fake_deck.hpp"
#include "fakes/scripted_backend.hpp"
#include "playback/player_engine.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

using namespace lumora;
using namespace lumora::playback;
using fakes::FakeDeck;
using fakes::FakeMedia;
using fakes::ScriptedBackend;
using service::Json;

namespace {

// A fixed instant that the manual loop starts at and that every read is judged against, so the age
// checks give the same answer on every run.
const WallTime kNow = WallTime{} + std::chrono::seconds(1772445600);

// Milliseconds since the epoch, the unit of savedAtMs and of the file's "savedAt" member.
std::int64_t msOf(WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Every member is set away from its default, so a read that drops or mixes up any of them fails
// the comparison.
PlayingState sampleState() {
    PlayingState s;
    s.customerId = "c1";
    // One minute before kNow, well inside the one-day age that readPlayingState accepts.
    s.savedAtMs = msOf(kNow) - 60'000;
    s.playlistOrder = {"p2", "p1"};
    // Four entries in all: p2's three at indexes 0 to 2, then p1's one at index 3. Index 1 is the
    // event among p2's music.
    s.rotation = {{"p2", {{"music", "p2", "p2:a"}, {"event", "e1", "events:e1"}, {"music", "p2", "p2:b"}}},
                  {"p1", {{"collection", "col", "p1:c"}}}};
    // Index 2 is p2's third entry, which equals current; the read cases below break exactly this
    // match.
    s.currentIndex = 2;
    s.current = {"music", "p2", "p2:b"};
    s.position = 15.25;
    s.paused = true;
    s.musicVolume = 0.35;
    s.muted = true;
    s.shuffle = true;
    return s;
}

// Writes bytes as given, with no newline translation, so a case can leave a cut, empty or
// hand-edited file.
void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Playlists of single tracks of 60 s, three events of 5 s between every two
// of them, and the engine on fake decks (the interruption deck first).
struct Rig {
    // The loop starts at kNow, the backend answers on that loop, and seed feeds the engine's
    // Random, so two rigs with one seed build the same order.
    explicit Rig(std::uint64_t seed = 7) : loop(kNow), backend(loop), seed(seed) {}

    // The spot steps are positions 1 and 2 of type 0 (music) and position 3 of type 1 (event). The
    // configured music_volume of 70 is what the engine reports as 0.7 when no saved state applies
    // (see the last test).
    void catalogue(const std::map<std::string, std::vector<std::string>>& playlists) {
        prefs = {{"playlists", Json::array()}, {"events", Json::array()}, {"events_settings", Json::array()},
                 {"spots", {{{"steps", {{{"position", 1}, {"type", 0}}, {{"position", 2}, {"type", 0}},
                                        {{"position", 3}, {"type", 1}}}}}}},
                 {"player_configurations", {{"music_volume", 70}, {"event_volume", 40}, {"cross_fade", 0}}}};
        // Each track gets a 60-second item, a 60-second fake medium at the path the backend would
        // use, and an entry in files, so a restarted rig can mark it already stored.
        for (const auto& [id, tracks] : playlists) {
            prefs["playlists"].push_back({{"id", id}, {"name", id}, {"updated_at", "x"}});
            Json items = Json::array();
            for (const std::string& track : tracks) {
                items.push_back({{"type", 1}, {"item_id", track}, {"playlist_id", id}, {"title", track}, {"duration", 60}});
                media.add(ScriptedBackend::pathOf(id, track), 60);
                files.push_back(ScriptedBackend::pathOf(id, track));
            }
            // What the backend hands back when the engine asks for this playlist's items.
            backend.items[id] = items;
        }
        // Each event gets metadata with a 5-second duration and a medium under the "events" path.
        for (const std::string id : {"e1", "e2", "e3"}) {
            prefs["events"].push_back({{"id", id}, {"updated_at", "x"}});
            backend.metadatas[id] = service::Metadata{id, "Spot " + id, "", 5};
            media.add(ScriptedBackend::pathOf("events", id), 5);
            files.push_back(ScriptedBackend::pathOf("events", id));
        }
    }
    // resumeFrom runs before setPreferences, so the saved state is in hand when the first rotation
    // is built. The last test shows that a state handed in after that build changes nothing.
    // runUntilIdle lets the first fetches and the build finish before start returns.
    void start(std::optional<PlayingState> saved = std::nullopt) {
        engine = std::make_unique<PlayerEngine>(
            loop, backend,
            [this] {
                // The factory records each deck it makes, in order of creation, so the test can
                // reach them through decks.
                auto deck = std::make_unique<FakeDeck>(loop, media);
                decks.push_back(deck.get());
                return deck;
            },
            Random(seed));
        if (saved) {
            // A restart finds on disk the files the last run stored.
            backend.stored.insert(files.begin(), files.end());
            engine->resumeFrom(*saved);
        }
        engine->setPreferences(service::CustomerPreferences::read(prefs));
        loop.runUntilIdle();
    }
    // Seconds become whole milliseconds, so 0.5 advances the loop by 500.
    void advance(double seconds) { loop.advance(std::llround(seconds * 1000)); }

    // The second deck made, the first after the interruption deck, which is the one the resumed
    // entry is loaded on.
    FakeDeck& a() { return *decks.at(1); }
    // Both music decks, at indexes 1 and 2. at() throws if fewer than three decks were made.
    bool anyMusicPlaying() const { return decks.at(1)->playing() || decks.at(2)->playing(); }
    // The rotation as download keys, in order, so two engines' rotations can be compared as plain
    // strings.
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const auto& t : engine->rotation()) out.push_back(downloadKeyOf(*t));
        return out;
    }
    // An empty string stands for having no current track.
    std::string current() const {
        const TrackRef t = engine->currentTrack();
        return t ? downloadKeyOf(*t) : "";
    }

    ManualLoop loop;
    FakeMedia media;
    std::vector<std::string> files;  // every file of the catalogue
    ScriptedBackend backend;
    std::uint64_t seed;
    Json prefs;
    std::vector<FakeDeck*> decks;
    std::unique_ptr<PlayerEngine> engine;
};

// Keys read like "p1:a", so with two-character playlist ids, substr(0, 2) gives the playlist and
// substr(3) gives the track.
const std::map<std::string, std::vector<std::string>> kCatalogue{
    {"p1", {"a", "b", "c", "d", "e", "f"}}, {"p2", {"g", "h", "i"}}};

// An engine that played into its fifth entry (a music one), 20 s in, and
// what it would save there.
struct Played {
    Rig rig;
    PlayingState state;
    std::string entry;  // its download key
    // Shuffle and a 0.3 volume make the saved state differ from the configuration's defaults, so a
    // resume that ignores it shows up.
    Played() {
        rig.catalogue(kCatalogue);
        rig.start();
        rig.engine->toggleShuffle();
        rig.engine->setMusicVolume(0.3);
        // At least four skips, then more while an event is current, so entry is always music. The
        // 2 s after each skip let the change settle on the decks.
        for (int i = 0; i < 4 || rig.engine->currentTrack()->isEvent(); ++i) {
            rig.engine->skip();
            rig.advance(2);
        }
        // A seek to 20 followed by 0.5 s of play gives the saved position of 20.5 that the resume
        // tests expect.
        rig.engine->seek(20);
        rig.advance(0.5);
        entry = rig.current();
        // Safe to dereference here: a rotation exists after the first build, and the last test
        // shows that is when a state first becomes available.
        state = *rig.engine->playingState();
    }
};

// What was asked of a deck since its last load, mute aside.
std::vector<FakeDeck::Call> opsSinceLoad(const FakeDeck& deck) {
    // The list is cleared at each "load", and that "load" is then kept as its first element, so
    // the result starts with the last load when there was one.
    std::vector<FakeDeck::Call> ops;
    for (const auto& c : deck.calls()) {
        if (c.op == "load") ops.clear();
        if (c.op != "mute") ops.push_back(c);
    }
    return ops;
}

} // namespace

// ---- the file ----

TEST(PlayingStateFile, IsReadBackOnlyWhenWholeRecentAndTheCustomers) {
    // The defaults (customer c1, not read, no warning) let each case spell out only what differs.
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> write;
        std::string customer = "c1";
        bool read = false;
        bool warned = false;
    };
    const PlayingState saved = sampleState();
    // Each file is the saved state's own JSON with one member changed, so a refusal can only come
    // from that change. change is captured by value because the returned writer outlives this
    // call.
    auto withJson = [&](std::function<void(Json&)> change) {
        return [&saved, change](const std::filesystem::path& p) {
            Json j = Json::parse(playingStateJson(saved));
            change(j);
            writeText(p, j.dump());
        };
    };
    // Worked edges: savedAt 24 h minus one more millisecond is refused with no warning, while
    // exactly 24 h is read. "Too big" is kPlayingStateMaxBytes spaces plus two brackets. Index 4
    // is one past the four entries, and index 1 names the event e1 while current is p2:b.
    const Case cases[] = {
        {"written and read back", [&](const auto& p) { writePlayingState(p, saved); }, "c1", true},
        {"another customer's", [&](const auto& p) { writePlayingState(p, saved); }, "c2"},
        {"no file", [](const auto&) {}},
        {"older than a day", withJson([](Json& j) { j["savedAt"] = msOf(kNow - std::chrono::hours(24)) - 1; })},
        {"a day old to the millisecond", withJson([](Json& j) { j["savedAt"] = msOf(kNow - std::chrono::hours(24)); }),
         "c1", true},
        {"damaged", [&](const auto& p) { writeText(p, playingStateJson(saved).substr(0, 80)); }, "c1", false, true},
        {"empty", [](const auto& p) { writeText(p, ""); }, "c1", false, true},
        {"too big", [](const auto& p) { writeText(p, "[" + std::string(kPlayingStateMaxBytes, ' ') + "]"); }, "c1",
         false, true},
        {"another version", withJson([](Json& j) { j["version"] = 2; }), "c1", false, true},
        {"a member of the wrong type", withJson([](Json& j) { j["paused"] = "no"; }), "c1", false, true},
        {"a current entry outside the rotation", withJson([](Json& j) { j["current"]["index"] = 4; }), "c1", false, true},
        {"a current entry unlike the one at its index", withJson([](Json& j) { j["current"]["index"] = 1; }), "c1",
         false, true},
        {"a volume above 1", withJson([](Json& j) { j["musicVolume"] = 1.5; }), "c1", false, true},
    };
    // Each case gets its own directory and log capture, so no file or warning carries over into
    // the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const auto path = dir.path() / "player-state.json";
        c.write(path);
        test::LogCapture logs;
        // The file must belong to c.customer and be no older than a day at kNow.
        const std::optional<PlayingState> read = readPlayingState(path, c.customer, kNow);
        EXPECT_EQ(read.has_value(), c.read);
        if (read) {
            // savedAtMs comes from what was read, because the day-old case rewrote it; every other
            // member must match the original.
            PlayingState expected = saved;
            expected.savedAtMs = read->savedAtMs;
            EXPECT_EQ(*read, expected);
        }
        // Only damaged or invalid contents warn. A missing, stale or other customer's file is
        // refused silently.
        EXPECT_EQ(logs.count("WARN") > 0, c.warned);
    }
}

TEST(PlayingStateFile, AFailedWriteIsAWarningAndLeavesTheOldFile) {
    test::TempDir dir;
    const auto path = dir.path() / "state" / "player-state.json";
    writePlayingState(path, sampleState());  // makes its folder
    ASSERT_TRUE(readPlayingState(path, "c1", kNow));
    // Without write permission on the folder, no entry in it can be created or replaced, so the
    // next write fails.
    std::filesystem::permissions(dir.path() / "state", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    PlayingState later = sampleState();
    later.position = 99;
    test::LogCapture logs;
    writePlayingState(path, later);
    // Full permissions come back before the checks, so the file can be read and the temporary
    // directory removed afterwards.
    std::filesystem::permissions(dir.path() / "state", std::filesystem::perms::owner_all);
    if (::geteuid() != 0) {  // the superuser writes anyway
        EXPECT_EQ(logs.count("The playing state could not be saved"), 1);
        // 15.25 is the first write's position; seeing it shows the later 99 never replaced the
        // file.
        EXPECT_EQ(readPlayingState(path, "c1", kNow)->position, 15.25);
    }
}

TEST(PlayingStateFile, ATrackOnItsOwnAndInACollectionOfOnePlaylistStayApart) {
    // Both tracks share id "t1", so their download keys are equal; only identityOf tells them
    // apart.
    Track single{"t1", "Um", "", 60, {TrackSource::Type::Playlist, "p1", std::nullopt, TrackSource::ItemType::Music,
                                      "Um", std::nullopt, std::nullopt}};
    Track inCollection{"t1", "Um", "", 60, {TrackSource::Type::Collection, "col", "p1",
                                            TrackSource::ItemType::Collection, "Coleção", 0, 2}};
    EXPECT_EQ(downloadKeyOf(single), downloadKeyOf(inCollection));
    const auto singleRef = std::make_shared<const Track>(single);
    const auto collectionRef = std::make_shared<const Track>(inCollection);

    PlayingState s;
    s.rotation = {{"p1", {identityOf(inCollection), identityOf(single)}}};
    s.currentIndex = 1;
    s.current = identityOf(single);
    // The fresh build has the single track first, the reverse of the saved order, in one p1
    // segment covering 0 to 2.
    const BuiltRotation fresh{{singleRef, collectionRef}, {{"p1", 0, 2}}};
    const auto restored = restoreRotation(s, fresh, {});
    ASSERT_TRUE(restored);
    // The entries follow the saved order, and index 1 still points at the single track rather than
    // at the other entry with the same key.
    EXPECT_EQ(restored->built.entries, (Rotation{collectionRef, singleRef}));
    EXPECT_EQ(restored->currentIndex, 1u);
}

// ---- the engine going on where it was ----

TEST(PlayingStateResume, TheSavedEntryGoesOnAtItsPositionWithAFadeInInTheSavedOrder) {
    Played before;
    const std::vector<std::string> order = before.rig.keys();
    // 20 from the seek plus 0.5 s of play.
    EXPECT_EQ(before.state.position, 20.5);

    Rig after(/*seed=*/99);  // a fresh build would shuffle otherwise
    after.catalogue(kCatalogue);
    after.start(before.state);
    EXPECT_EQ(after.keys(), order);
    EXPECT_EQ(after.current(), before.entry);
    // A key such as "p1:c" is split into playlist "p1" and track "c" to get the file the deck must
    // have loaded.
    EXPECT_EQ(after.a().path(), ScriptedBackend::pathOf(before.entry.substr(0, 2), before.entry.substr(3)));
    // Moved before it sounds, then faded in from silence to the saved volume.
    after.advance(1);
    EXPECT_TRUE(after.engine->isPlaying());
    // 20.5 plus one second of play gives about 21.5.
    EXPECT_NEAR(after.engine->position(), 21.5, 0.3);
    std::vector<std::string> ops;
    std::vector<double> levels;
    for (const auto& c : opsSinceLoad(after.a())) {
        ops.push_back(c.op);
        if (c.op == "seek") {
            EXPECT_EQ(c.value, 20.5);
        }
        if (c.op == "volume") levels.push_back(c.value);
    }
    ASSERT_GE(ops.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(ops.begin(), ops.begin() + 3), (std::vector<std::string>{"load", "seek", "play"}));
    // Twenty steps of 0.015 end at 0.3, the saved volume: 0.015 × 20 = 0.3.
    ASSERT_EQ(levels.size(), 20u);
    for (std::size_t i = 0; i < levels.size(); ++i) EXPECT_NEAR(levels[i], 0.015 * double(i + 1), 1e-9) << i;
    // The saved volume over the configuration's 70, and the saved shuffle.
    EXPECT_EQ(after.engine->musicVolume(), 0.3);
    EXPECT_EQ(after.a().volume(), 0.3);
    EXPECT_TRUE(after.engine->shuffle());
    // It goes on through the saved order.
    after.engine->skip();
    after.advance(2);
    // at + 1 assumes the resumed entry is not the last one in the saved order.
    const auto at = std::find(order.begin(), order.end(), before.entry);
    EXPECT_EQ(after.current(), *(at + 1));
}

TEST(PlayingStateResume, PausedByTheOperatorItComesBackPausedAndPlaysFromThere) {
    Played before;
    // Muting first and then pausing gets both flags into the saved state.
    before.rig.engine->toggleMute();
    before.rig.engine->togglePlay();
    const PlayingState state = *before.rig.engine->playingState();
    ASSERT_TRUE(state.paused);
    ASSERT_TRUE(state.muted);

    Rig after;
    after.catalogue(kCatalogue);
    after.start(state);
    // Thirty seconds with nothing sounding and no track change, although nothing was resumed with
    // play.
    after.advance(30);
    EXPECT_EQ(after.current(), before.entry);
    EXPECT_FALSE(after.engine->isPlaying());
    EXPECT_FALSE(after.anyMusicPlaying());
    EXPECT_FALSE(after.engine->soundExpected());
    EXPECT_TRUE(after.engine->isMuted());
    // Exactly 20.5, since nothing has played since the resume.
    EXPECT_EQ(after.engine->position(), 20.5);

    after.engine->togglePlay();
    after.advance(2);
    EXPECT_TRUE(after.engine->isPlaying());
    // Two seconds of play from 20.5 give about 22.5, and the saved mute still holds on the deck.
    EXPECT_NEAR(after.engine->position(), 22.5, 0.3);
    EXPECT_TRUE(after.a().muted());
}

TEST(PlayingStateResume, EntriesNoLongerInTheCatalogueAreLeftOut) {
    Played before;
    const std::vector<std::string> order = before.rig.keys();
    // The removed track is never the saved entry, so the resume can still go on from it.
    const std::string gone = before.entry == "p1:a" ? "p1:b" : "p1:a";

    auto catalogue = kCatalogue;
    std::erase(catalogue["p1"], gone.substr(3));
    Rig after;
    after.catalogue(catalogue);
    after.start(before.state);
    std::vector<std::string> expected = order;
    // The expected rotation is the saved order with only the removed key taken out.
    std::erase(expected, gone);
    EXPECT_EQ(after.keys(), expected);
    EXPECT_EQ(after.current(), before.entry);
    EXPECT_NEAR(after.engine->position(), 20.5, 0.3);
}

TEST(PlayingStateResume, WithTheSavedEntryGoneTheRotationStartsFromItsBeginning) {
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "playing");
        Played before;
        PlayingState state = before.state;
        state.paused = paused;
        auto catalogue = kCatalogue;
        // Removes the saved entry's own track from its playlist.
        std::erase(catalogue[before.entry.substr(0, 2)], before.entry.substr(3));

        Rig after;
        after.catalogue(catalogue);
        after.start(state);
        after.advance(1);
        ASSERT_FALSE(after.engine->rotation().empty());
        // The rotation starts at its first entry with no seek, so after one second the position is
        // still below 1.5.
        EXPECT_EQ(after.current(), after.keys().front());
        EXPECT_LT(after.engine->position(), 1.5);
        for (const auto& c : after.a().calls()) EXPECT_NE(c.op, "seek");
        // The operator's pause holds all the same.
        EXPECT_EQ(after.anyMusicPlaying(), !paused);
    }
}

TEST(PlayingStateResume, NothingToSaveBeforeTheFirstRotationAndAStateHandedLateChangesNothing) {
    Rig r;
    r.catalogue(kCatalogue);
    // Backend answers take a second, so right after start no rotation has been built yet and there
    // is nothing to save.
    r.backend.delayMs = 1000;
    r.start();
    EXPECT_FALSE(r.engine->playingState());
    r.advance(5);
    ASSERT_TRUE(r.engine->playingState());
    const auto keys = r.keys();
    // Handed in after the first build, this state (volume 0.3, its own order) is ignored: the keys
    // stay the same and the volume stays the configured 0.7.
    r.engine->resumeFrom(Played().state);
    r.advance(1);
    EXPECT_EQ(r.keys(), keys);
    EXPECT_EQ(r.engine->musicVolume(), 0.7);
}
