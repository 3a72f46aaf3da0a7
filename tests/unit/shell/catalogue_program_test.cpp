// The catalogue changing under lumora-music in serve mode, with a kept login
// against the demo service in-process: a change while a track plays, a file
// left to delete when the program ends, a download that stalls. What played
// is judged from the sound SDL's disk driver wrote: each track is a tone of its
// own pitch, so the file tells which track sounded when.
#include "audio_files.hpp"
#include "demo_fixture.hpp"
#include "serve_process.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace lumora;
using Json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The disk driver reports no device of its own, so the program plays at its default rate.
constexpr int kRate = 48000;
constexpr std::size_t kWindow = kRate / 10;  // 100 ms
constexpr double kHeard = 0.02;              // a tone's level below this: not sounding
constexpr int kSeconds = 15;                 // each track's length: a change arrives well within the first

// The tracks and their pitches: t1 and t2 at first, t3 and t4 come with the change.
const std::map<std::string, double> kPitch = {{"t1", 440}, {"t2", 620}, {"t3", 780}, {"t4", 950}};

// A stretch of the sound in which one track's tone sounded, or none ("").
struct Stretch {
    std::string track;
    double from = 0;  // seconds into the file
    double to = 0;
    double seconds() const { return to - from; }
};

// The sound as stretches of 100 ms windows, each named after the loudest tone in it.
std::vector<Stretch> runsOf(const fs::path& device) {
    const test::Frames frames = test::readRaw(device);
    std::vector<Stretch> runs;
    for (std::size_t at = 0; (at + kWindow) * 2 <= frames.size(); at += kWindow) {
        std::string loudest;
        double level = kHeard;
        for (const auto& [track, hz] : kPitch)
            if (const double l = test::toneLevel(frames, kRate, hz, at, kWindow); l > level) {
                level = l;
                loudest = track;
            }
        const double from = double(at) / kRate, to = double(at + kWindow) / kRate;
        if (!runs.empty() && runs.back().track == loudest)
            runs.back().to = to;
        else
            runs.push_back({loudest, from, to});
    }
    return runs;
}

// The stretches in which a track sounded, in order; silences shorter than
// `bridge` between two of the same track are part of it.
std::vector<Stretch> tracksOf(const std::vector<Stretch>& runs, double bridge = 0.5) {
    std::vector<Stretch> out;
    for (const Stretch& r : runs) {
        if (r.track.empty()) continue;
        if (!out.empty() && out.back().track == r.track && r.from - out.back().to < bridge)
            out.back().to = r.to;
        else
            out.push_back(r);
    }
    return out;
}

// The longest silence after the first sound, in seconds.
double longestSilence(const std::vector<Stretch>& runs) {
    double longest = 0;
    for (std::size_t i = 1; i < runs.size(); ++i)
        if (runs[i].track.empty()) longest = std::max(longest, runs[i].seconds());
    return longest;
}

std::string describe(const std::vector<Stretch>& runs) {
    std::string text;
    for (const Stretch& r : runs) text += "[" + (r.track.empty() ? "-" : r.track) + " " + std::to_string(r.from) + ".." + std::to_string(r.to) + "] ";
    return text;
}

std::string keptLogin() {
    return Json{{"id", 2},
                {"call", "session.login"},
                {"args", {{"email", "ana@example.com"}, {"password", "s3nha"}, {"keep", true}}}}
        .dump();
}

// Kept login done: the music plays with every file on disk.
void logInAndPlay(const test::ServeProcess& run) {
    ASSERT_TRUE(run.listening());
    ASSERT_EQ(run.call(keptLogin())["ok"], true);
    ASSERT_TRUE(test::waitFor([&] {
        const Json p = run.snapshot()["player"];
        return p["isPlaying"] == true && p["missingFiles"] == 0;
    }, 60s)) << run.errors();
}

// The player topic's current track, "" when there is none.
std::string trackIn(const Json& player) {
    return player["currentTrack"].is_object() ? player["currentTrack"].value("id", "") : "";
}
std::string currentTrack(const test::ServeProcess& run) { return trackIn(run.snapshot()["player"]); }

// Tones served by a file server of their own, in a catalogue of one customer
// ("ana@example.com", "s3nha") without crossfades.
struct CatalogueChange : demo::test::DemoServiceTest {
    void SetUp() override {
        for (const auto& [track, hz] : kPitch) {
            const fs::path file = test::makeTone(sounds.path(), track + ".mp3", {.seconds = kSeconds, .hz = hz, .amplitude = 0.3});
            files.http().Get("/" + track + ".mp3", [bytes = test::readFile(file)](const httplib::Request&, httplib::Response& res) {
                res.set_content(bytes, "audio/mpeg");
            });
        }
        files.start();
        start(catalogue(), /*pregenerate=*/false);
    }

    // At first Rock holds t1 and t2. With a track that plays, the change puts
    // t3 in its place (the other stays) with a new stamp, and adds the
    // playlist Nova with t4.
    Json catalogue(const std::optional<std::string>& playing = std::nullopt) const {
        Json c = Json::parse(R"({
  "customers": [{
    "id": "c1", "email": "ana@example.com", "password": "s3nha", "name": "Loja da Ana", "logo": "",
    "playlists": ["p1"], "events": [], "events_settings": [],
    "player_configurations": {"music_volume": 80, "event_volume": 40, "cross_fade": 0}
  }],
  "playlists": [{"id": "p1", "name": "Rock", "updated_at": "u1", "items": [{"type": 1, "item_id": "t1"}, {"type": 1, "item_id": "t2"}]}],
  "metadata": []
})");
        if (playing) {
            c["playlists"][0]["updated_at"] = "u2";
            c["playlists"][0]["items"] = {{{"type", 1}, {"item_id", "t3"}}, {{"type", 1}, {"item_id", otherThan(*playing)}}};
            c["playlists"].push_back(Json::parse(R"({"id": "p2", "name": "Nova", "updated_at": "n1", "items": [{"type": 1, "item_id": "t4"}]})"));
            c["customers"][0]["playlists"].push_back("p2");
        }
        for (const auto& [track, hz] : kPitch)
            c["metadata"].push_back({{"id", track}, {"title", "Tom " + track}, {"artist", "A"}, {"duration", kSeconds},
                                     {"media_type", 0}, {"updated_at", "m"}, {"download_url", files.url("/" + track + ".mp3")}});
        return c;
    }

    // Of Rock's first tracks, the one that is not `track`.
    static std::string otherThan(const std::string& track) { return track == "t1" ? "t2" : "t1"; }
    // What plays first: the rotation starts with the first file that arrives.
    static std::string firstPlaying(const test::ServeProcess& run) {
        const std::string playing = currentTrack(run);
        EXPECT_TRUE(playing == "t1" || playing == "t2") << playing;
        return playing;
    }

    fs::path data() const { return dir.path() / "player"; }
    fs::path device(const std::string& name) const { return dir.path() / name; }
    fs::path trackFile(const std::string& folder, const std::string& track) const {
        return data() / "musicas" / folder / (track + ".mp3");
    }

    test::TempDir sounds;
    test::TestServer files;
};

} // namespace

TEST_F(CatalogueChange, WhileATrackPlaysItGoesOnUncutAndTheNewItemsComeAtTheNextChange) {
    test::ServeProcess run(data(), service->apiUrl(), device("run"), {"--sync-interval", "2"});
    logInAndPlay(run);
    const std::string playing = firstPlaying(run);
    // The change comes while that track sounds, near its beginning.
    ASSERT_TRUE(test::waitFor([&] {
        const std::vector<Stretch> heard = tracksOf(runsOf(device("run")));
        return !heard.empty() && heard.back().track == playing && heard.back().seconds() >= 1;
    }, 30s)) << describe(runsOf(device("run")));
    const double changedAt = double(test::readRaw(device("run")).size() / 2) / kRate;
    control("POST", "/_control/catalogue", catalogue(playing));
    EXPECT_TRUE(test::waitFor([&] { return run.snapshot()["playlists"]["playlists"].size() == 2; }, 30s)) << run.errors();

    // The judge is the sound: wait until the new playlist's first track has sounded a while.
    const auto heardT3 = [&] {
        for (const Stretch& r : tracksOf(runsOf(device("run"))))
            if (r.track == "t3" && r.seconds() >= 1.5) return true;
        return false;
    };
    ASSERT_TRUE(test::waitFor(heardT3, 60s)) << describe(runsOf(device("run"))) << run.errors();

    const std::vector<Stretch> runs = runsOf(device("run"));
    const std::vector<Stretch> heard = tracksOf(runs);
    const auto atChange = std::find_if(heard.begin(), heard.end(), [&](const Stretch& s) { return s.to > changedAt; });
    ASSERT_TRUE(atChange != heard.end() && atChange + 1 != heard.end()) << describe(runs);
    // The track that sounded at the change went on to its end, whole; t3 came right after it.
    EXPECT_EQ(atChange->track, playing) << describe(runs);
    EXPECT_LT(atChange->from, changedAt);
    EXPECT_GT(atChange->seconds(), kSeconds - 1.0) << describe(runs);
    EXPECT_EQ(atChange[1].track, "t3") << describe(runs);
    EXPECT_LT(atChange[1].from - atChange->to, 2.0);
    EXPECT_LT(longestSilence(runs), 2.0) << describe(runs);
}

TEST_F(CatalogueChange, AFileLeftToDeleteWhenTheProgramEndsGoesAtItsNextStart) {
    std::string playing;
    {
        test::ServeProcess first(data(), service->apiUrl(), device("first"), {"--sync-interval", "2"});
        logInAndPlay(first);
        playing = firstPlaying(first);
        control("POST", "/_control/catalogue", catalogue(playing));
        ASSERT_TRUE(test::waitFor([&] { return first.snapshot()["playlists"]["playlists"].size() == 2; }, 30s))
            << first.errors();
        ASSERT_TRUE(test::waitFor([&] { return fs::exists(trackFile("Nova", "t4")); }, 30s));
        // That track is no longer needed, but its deck still plays it when the program ends.
        ASSERT_EQ(currentTrack(first), playing);
        EXPECT_EQ(first.stop(SIGTERM), 0) << first.errors();
    }
    ASSERT_TRUE(fs::exists(trackFile("Rock", playing)));

    test::ServeProcess again(data(), service->apiUrl(), device("again"), {"--sync-interval", "2"});
    ASSERT_TRUE(again.listening());
    // Nobody logs in: the kept login plays the new catalogue, and the file goes.
    EXPECT_TRUE(test::waitFor([&] { return !fs::exists(trackFile("Rock", playing)); }, 30s)) << again.errors();
    EXPECT_TRUE(test::waitFor([&] { return test::sounded(device("again")); }, 30s)) << again.errors();
    for (const auto& [folder, track] : std::vector<std::pair<std::string, std::string>>{{"Rock", otherThan(playing)}, {"Rock", "t3"}, {"Nova", "t4"}})
        EXPECT_TRUE(fs::exists(trackFile(folder, track))) << folder << "/" << track;
}

namespace {

// The demo's own music: three tracks of 8 s.
struct StalledDownload : demo::test::DemoServiceTest {
    void SetUp() override { start(test::threeTracks(8)); }
};

} // namespace

TEST_F(StalledDownload, TheMusicStartsFromTheFilesThatArriveAndCountsTheMissingOne) {
    // The rotation's first file stops after 50 KB until the faults are cleared.
    control("POST", "/_control/faults", {{"path", "/files/t1.mp3"}, {"stall_after_bytes", 50000}});
    const fs::path sound = dir.path() / "run";
    test::ServeProcess run(dir.path() / "player", service->apiUrl(), sound);
    ASSERT_TRUE(run.listening());
    ASSERT_EQ(run.call(keptLogin())["ok"], true);

    EXPECT_TRUE(test::waitFor([&] { return test::sounded(sound); }, 30s)) << run.errors();
    const Json player = run.snapshot()["player"];
    EXPECT_EQ(player["missingFiles"], 1);
    EXPECT_EQ(player["isPlaying"], true);
    EXPECT_NE(trackIn(player), "t1");

    // The stall ends: the file arrives and joins.
    control("DELETE", "/_control/faults");
    EXPECT_TRUE(test::waitFor([&] { return run.snapshot()["player"]["missingFiles"] == 0; }, 30s)) << run.errors();
}
