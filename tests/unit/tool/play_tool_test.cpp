// lumora-tool play, run as a process against the demo service in-process: a
// small store whose five playlists hold one 40 s track each (so the rotation's
// order is known), a 6 s spot at 10:00 local time, and plays from 09:59. The
// WAV is measured from its samples and the log read line by line.
#include "audio/loudness.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "unit/audio/audio_files.hpp"
#include "unit/demo/demo_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

using namespace lumora;
using nlohmann::json;

namespace {

constexpr int kRate = 44100;
constexpr const char* kEmail = "loja@example.com";
constexpr const char* kPassword = "s3nha";
// A zone of its own, so that local time is not UTC by chance.
constexpr const char* kZone = "TZ=<-03>3";
constexpr const char* kFrom = "2025-03-14T09:59:00";  // the spot plays at 10:00
constexpr double kTrackSeconds = 40;
constexpr double kCrossFade = 4;
constexpr double kSpotSeconds = 6;
constexpr double kEventVolume = 0.4;
// Below this a 50 ms window counts as silence (about -46 dBFS; the music plays near -20).
constexpr double kSilence = 0.005;

demo::Json storeCatalogue() {
    demo::Json catalogue = demo::Json::parse(R"({
  "customers": [{
    "id": 1, "email": "loja@example.com", "password": "s3nha", "name": "Loja",
    "playlists": ["p1", "p2", "p3", "p4", "p5"],
    "events": ["ev1"],
    "events_settings": [{"id": 7, "event_id": "ev1", "frequency_type": 1, "interval": 1, "exact_time": "10:00",
                         "updated_at": "s7"}],
    "player_configurations": {"music_volume": 70, "event_volume": 40, "cross_fade": 4}
  }],
  "playlists": [],
  "metadata": [{"id": "ev1", "title": "Spot", "artist": "", "duration": 6, "updated_at": "e1"}]
})");
    for (int i = 1; i <= 5; ++i) {
        const std::string n = std::to_string(i);
        catalogue["playlists"].push_back({{"id", "p" + n}, {"name", "Lista " + n}, {"updated_at", "u"},
                                          {"items", {{{"type", 1}, {"item_id", "t" + n}}}}});
        catalogue["metadata"].push_back({{"id", "t" + n}, {"title", "Faixa " + n}, {"artist", "A"},
                                         {"duration", kTrackSeconds}, {"media_type", 0}, {"updated_at", "m"}});
    }
    return catalogue;
}

std::size_t frameAt(const test::Frames& frames, double seconds) {
    return std::min(static_cast<std::size_t>(std::max(seconds, 0.0) * kRate), frames.size() / 2);
}

double rms(const test::Frames& frames, double from, double to) {
    const std::size_t a = frameAt(frames, from), b = frameAt(frames, to);
    if (b <= a) return 0;
    double sum = 0;
    for (std::size_t i = 2 * a; i < 2 * b; ++i) sum += double(frames[i]) * frames[i];
    return std::sqrt(sum / double(2 * (b - a)));
}

// The longest run of silent 50 ms windows within [from, to), in seconds.
double longestSilence(const test::Frames& frames, double from, double to) {
    double longest = 0, run = 0;
    for (double at = from; at + 0.05 <= to + 1e-9; at += 0.05) {
        run = rms(frames, at, at + 0.05) < kSilence ? run + 0.05 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

double dB(double ratio) { return 20 * std::log10(ratio); }

struct Played {
    test::ProcessResult process;
    test::Frames wav;
    std::vector<json> log;

    std::vector<json> lines(const std::string& type) const {
        std::vector<json> out;
        for (const auto& line : log)
            if (line.value("type", "") == type) out.push_back(line);
        return out;
    }
    double seconds() const { return double(wav.size() / 2) / kRate; }
};

class PlayTool : public demo::test::DemoServiceTest {
protected:
    void SetUp() override { start(storeCatalogue()); }

    test::ProcessResult tool(std::vector<std::string> args, const std::string& password = kPassword) {
        args.insert(args.begin(), {LUMORA_TOOL, "play"});
        return test::runProcess(args, {"LUMORA_DATA_DIR=" + data.path().string(), kZone}, password + "\n");
    }

    Played play(const std::string& minutes, std::vector<std::string> extra = {}) {
        const auto wav = work.path() / "play.wav";
        const auto log = work.path() / "play.jsonl";
        std::vector<std::string> args{"--api-url", service->apiUrl(), "--email", kEmail, "--from",   kFrom,
                                      "--minutes", minutes,           "--out",   wav.string(), "--log", log.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        Played played;
        played.process = tool(args);
        if (played.process.status != 0) return played;
        int rate = 0;
        played.wav = test::readWav(wav, &rate);
        EXPECT_EQ(rate, kRate);
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) played.log.push_back(json::parse(line));
        return played;
    }

    // The one downloaded file of that name in the player's data directory.
    std::filesystem::path downloaded(const std::string& fileName) const {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(data.path()))
            if (entry.path().filename() == fileName) return entry.path();
        ADD_FAILURE() << fileName << " was not downloaded";
        return {};
    }
    std::filesystem::path downloadedInto(const std::string& folder) const {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(data.path()))
            if (entry.path().extension() == ".mp3" && entry.path().parent_path().filename() == folder) return entry.path();
        ADD_FAILURE() << "nothing was downloaded into " << folder;
        return {};
    }

    // The loudness trim the player gave a downloaded file, in dB: from the
    // measure it kept beside the file.
    static double trimDb(const std::filesystem::path& file) {
        const auto known = audio::loudnessOf(file);
        EXPECT_TRUE(known.fromCache) << file << " was not measured";
        return dB(audio::trimFor(known.loudness));
    }

    // The mix from `at` against the file played alone by the render command, both
    // over [from, to) seconds of the file: the ratio of their levels in dB.
    double levelAgainstAlone(const Played& played, double at, const std::filesystem::path& file, double from,
                             double to) {
        const auto alone = work.path() / "alone.wav";
        const auto r = test::runProcess({LUMORA_TOOL, "render", "--crossfade", "0", "--out", alone.string(), file.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        const test::Frames frames = test::readWav(alone);
        return dB(rms(played.wav, at + from, at + to) / rms(frames, from, to));
    }

    test::TempDir data;  // the player's application-data directory
    test::TempDir work;  // what the tool writes
};

// From a minute before a TIME_BASED setting, for three minutes: the music fades
// in by itself, crossfades from track to track, pauses for the spot at the
// minute, and goes on where it was.
TEST_F(PlayTool, PlaysTheRotationThroughAScheduledEvent) {
    const Played played = play("3");
    ASSERT_EQ(played.process.status, 0) << played.process.err;
    EXPECT_EQ(played.wav.size() / 2, std::size_t(180 * kRate));
    ASSERT_GE(played.log.size(), 2u);
    EXPECT_EQ(played.log[0], (json{{"t", 0.0}, {"type", "track"}, {"id", "t1"}, {"title", "Faixa 1"}})) << played.log[0];
    EXPECT_EQ(played.log[1], (json{{"t", 0.0}, {"type", "volume"}, {"volume", 0.7}})) << played.log[1];

    // A rising level in the first second, with no one pressing play.
    EXPECT_LT(rms(played.wav, 0, 0.05), 0.25 * rms(played.wav, 0.6, 1.0));
    EXPECT_GT(rms(played.wav, 0.6, 1.0), 0.02);

    // The spot at 10:00:00.050, at the event volume, in place of the music.
    const auto starts = played.lines("interruption-start");
    const auto ends = played.lines("interruption-end");
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(ends.size(), 1u);
    const double start = starts[0]["t"], end = ends[0]["t"];
    EXPECT_NEAR(start, 60.05, 1e-6);
    EXPECT_EQ(starts[0], (json{{"t", start}, {"type", "interruption-start"}, {"id", "ev1"}, {"title", "Spot"},
                               {"label", "scheduled:7"}, {"volume", kEventVolume}}));
    EXPECT_EQ(ends[0], (json{{"t", end}, {"type", "interruption-end"}, {"id", "ev1"}, {"title", "Spot"},
                             {"label", "scheduled:7"}}));
    EXPECT_NEAR(end - start, kSpotSeconds, 0.1);
    EXPECT_NEAR(levelAgainstAlone(played, start, downloaded("ev1.mp3"), 0.8, 5.0),
                dB(kEventVolume) + trimDb(downloaded("ev1.mp3")), 0.5);

    // Track after track, each taking over as the one before ends. A crossfade
    // starts at the first poll (every 250 ms) within its last 4 s, so each track
    // starts 36 to 36.25 s after the one before; the spot's time adds to the
    // track it interrupted.
    const auto tracks = played.lines("track");
    ASSERT_EQ(tracks.size(), 5u);
    double previous = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        SCOPED_TRACE(tracks[i].dump());
        EXPECT_EQ(tracks[i]["id"], "t" + std::to_string(i + 1));
        const double at = tracks[i]["t"];
        if (i == 0) continue;
        if (i == 1)
            EXPECT_NEAR(at, kTrackSeconds, 0.3);
        else
            EXPECT_NEAR(at - previous, kTrackSeconds - kCrossFade + 0.125 + (start > previous && start < at ? end - start : 0), 0.3);
        // Both tracks sound through the crossfade: no silent window in it.
        EXPECT_EQ(longestSilence(played.wav, at - kCrossFade - 0.5, at + 0.5), 0.0);
        previous = at;
    }
    EXPECT_GT(rms(played.wav, end + 0.5, end + 1.5), 0.02) << "the music comes back";
    EXPECT_LT(longestSilence(played.wav, 1, 180), 0.5);

    // The volume is set once, from the preferences, for the first track: every entry is music.
    EXPECT_EQ(played.lines("volume").size(), 1u);
    EXPECT_TRUE(played.lines("skipped").empty());
}

// The play log in the data directory accounts for the whole run on the
// virtual clock: each line starts where the one before ended, the spot
// interrupts a track that then goes on, and `plays` lists the spot.
TEST_F(PlayTool, KeepsThePlayLogOfTheRun) {
    const Played played = play("1.5");
    ASSERT_EQ(played.process.status, 0) << played.process.err;
    std::vector<json> lines;
    {
        std::ifstream in(data.path() / "logs" / "plays-2025-03-14.jsonl");
        for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    }
    std::vector<std::string> items;
    for (const auto& line : lines)
        items.push_back(line.value("kind", "") + " " + line.value("id", "") + " " + line.value("ended", ""));
    EXPECT_EQ(items, (std::vector<std::string>{"music t1 crossfaded", "music t2 interrupted", "scheduled ev1 finished",
                                               "music t2 crossfaded", "music t3 interrupted"}));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(std::string(lines[0]["start"]).rfind("2025-03-14T09:59:00.0", 0), 0u) << lines[0];
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i]["start"], lines[i - 1]["end"]) << i;
    EXPECT_EQ(lines[2]["start"], "2025-03-14T10:00:00.050-03:00");
    EXPECT_EQ(lines[2]["setting"], "7");
    EXPECT_NEAR(double(lines[3]["resumedAt"]), 60 - kTrackSeconds + kCrossFade, 0.5);
    EXPECT_EQ(lines[4]["end"], "2025-03-14T10:00:30.000-03:00");
    EXPECT_EQ(lines[0]["playlist"], "Lista 1");

    const auto r = test::runProcess({LUMORA_TOOL, "plays", "--date", "2025-03-14", "--events-only"},
                                    {"LUMORA_DATA_DIR=" + data.path().string(), kZone});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "start     end       kind         title  playlist  ended\n"
                     "10:00:00  10:00:06  scheduled:7  Spot   -         finished\n"
                     "1 item\n");
}

// A calling is spoken through the service at its second of the WAV and heard
// once, with its loudness trim at the event volume over the paused music; one
// that the service refuses is told on the error stream and the play goes on.
TEST_F(PlayTool, AnnouncesCallingsAtTheirSecond) {
    control("POST", "/_control/faults", {{"path", "/metadata/calling"}, {"status", 500}, {"times", 1}});
    const Played played = play("0.5", {"--calling-at", "5:Primeira", "--calling-at",
                                       "20:Atenção, cliente do carro de placa ABC, compareça ao caixa, por favor"});
    ASSERT_EQ(played.process.status, 0) << played.process.err;
    EXPECT_NE(played.process.err.find("lumora-tool play: calling at 5 s: "), std::string::npos) << played.process.err;
    EXPECT_DOUBLE_EQ(played.seconds(), 30.0);

    const auto starts = played.lines("interruption-start");
    const auto ends = played.lines("interruption-end");
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(ends.size(), 1u);
    const double start = starts[0]["t"], end = ends[0]["t"];
    EXPECT_EQ(start, 20.0);
    EXPECT_EQ(starts[0]["label"], "calling");
    EXPECT_EQ(starts[0]["title"], "Chamada");
    EXPECT_EQ(starts[0]["volume"], kEventVolume);
    EXPECT_EQ(ends[0]["label"], "calling");
    EXPECT_GT(end - start, 2.0) << "the whole sentence is spoken";
    EXPECT_NEAR(levelAgainstAlone(played, start, downloadedInto("calls"), 0.7, end - start - 0.1),
                dB(kEventVolume) + trimDb(downloadedInto("calls")), 0.5);
    EXPECT_GT(rms(played.wav, end + 0.5, end + 1.5), 0.02) << "the music comes back";
    EXPECT_EQ(played.lines("track").size(), 1u) << "the same track goes on";
}

// A file the service would not give is passed over without a gap: the track
// before it crossfades into the one after it. A spot without its file is
// skipped and said so.
TEST_F(PlayTool, PlaysOnPastFilesThatCouldNotBeDownloaded) {
    control("POST", "/_control/faults",
            json::array({{{"path", "/files/t2.mp3"}, {"status", 500}}, {{"path", "/files/ev1.mp3"}, {"status", 500}}}));
    const Played played = play("1.1");
    ASSERT_EQ(played.process.status, 0) << played.process.err;

    const auto tracks = played.lines("track");
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0]["id"], "t1");
    EXPECT_EQ(tracks[1]["id"], "t3");
    EXPECT_NEAR(double(tracks[1]["t"]), kTrackSeconds, 0.5);
    EXPECT_EQ(longestSilence(played.wav, 1, played.seconds()), 0.0);

    EXPECT_TRUE(played.lines("interruption-start").empty());
    const auto skipped = played.lines("skipped");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0], (json{{"t", 60.05}, {"type", "skipped"}, {"id", "ev1"}, {"label", "scheduled:7"}}));
}

// For long runs: mixed at 8 kHz with no WAV, the tool tells the resident
// memory at the minutes asked and no silence, and the engine still keeps its
// play log to the last moment.
TEST_F(PlayTool, RunsAtALowRateWithoutAWavAndTellsItsMemory) {
    const auto r = tool({"--api-url", service->apiUrl(), "--email", kEmail, "--from", kFrom, "--minutes", "1.5",
                         "--rate", "8000", "--silences", "1", "--memory-at", "1.5", "--memory-at", "0.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream out(r.out);
    std::vector<std::string> words;
    for (std::string word; out >> word;) words.push_back(word);
    ASSERT_EQ(words.size(), 6u) << r.out;
    EXPECT_EQ(words[0], "memory");
    EXPECT_EQ(words[1], "0.5");
    EXPECT_EQ(words[3], "memory");
    EXPECT_EQ(words[4], "1.5");
    EXPECT_GT(std::stol(words[2]), 1000) << "kB";
    EXPECT_GT(std::stol(words[5]), 1000) << "kB";
    EXPECT_TRUE(std::filesystem::is_empty(work.path()));
    std::ifstream log(data.path() / "logs" / "plays-2025-03-14.jsonl");
    std::string last;
    for (std::string line; std::getline(log, line);) last = line;
    EXPECT_EQ(json::parse(last)["end"], "2025-03-14T10:00:30.000-03:00");
}

TEST_F(PlayTool, FailsWithAMessageWhenThereIsNothingToPlay) {
    const std::string url = service->apiUrl();
    const auto expectFailure = [&](const std::string& password, const std::string& message) {
        const auto wav = (work.path() / "x.wav").string();
        const auto r = tool({"--api-url", url, "--email", kEmail, "--minutes", "1", "--out", wav}, password);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "lumora-tool play: " + message + "\n");
    };
    const std::string login = "login at " + url + " failed: ";
    expectFailure("errada", login + "Request failed with status code 401");

    control("POST", "/_control/faults", {{"path", "/files/*"}, {"status", 500}});
    expectFailure(kPassword, "none of the files could be downloaded");

    control("POST", "/_control/faults", {{"path", "/playlist-item/playlist/p1"}, {"data", {{"not", "a list"}}}});
    expectFailure(kPassword, "the player could not load: Resposta inválida do servidor para a playlist Lista 1");

    stopService();
    expectFailure(kPassword, login + "Network Error");
}

TEST(PlayToolUsage, RefusesBadArguments) {
    test::TempDir dir;
    const std::string wav = (dir.path() / "x.wav").string();
    const std::vector<std::string> base{"--api-url", "http://127.0.0.1:9", "--email", "a@b.c", "--out", wav};
    const std::vector<std::vector<std::string>> extras{
        {},  // no --minutes
        {"--minutes", "0"},
        {"--minutes", "-1"},
        {"--minutes", "três"},
        {"--minutes", "1", "--minutes", "2"},
        {"--minutes", "1", "--from", "amanhã"},
        {"--minutes", "1", "--calling-at", "20"},
        {"--minutes", "1", "--calling-at", "20:"},
        {"--minutes", "1", "--calling-at", "-1:Oi"},
        {"--minutes", "1", "--calling-at", "60:Oi"},  // past the end
        {"--minutes", "1", "--volume", "3"},
        {"--minutes", "1", "--log"},
        {"--minutes", "1", "--out", ""},
        {"--minutes", "1", "--rate", "7000"},
        {"--minutes", "1", "--rate", "22050"},  // no whole number of frames in 10 ms
        {"--minutes", "1", "--rate", "96000"},
        {"--minutes", "1", "--silences", "0"},
        {"--minutes", "1", "--memory-at", "2"},  // past the end
        {"--minutes", "1", "--memory-at", "-1"},
        {"--minutes", "1", "--seed", "-3"},
        {"--minutes", "1", "--seed", "1.5"},
        {"--minutes", "1", "--seed", "sete"},
        {"--minutes", "20000"},
    };
    for (const auto& extra : extras) {
        std::vector<std::string> args{LUMORA_TOOL, "play"};
        args.insert(args.end(), base.begin(), base.end());
        args.insert(args.end(), extra.begin(), extra.end());
        const auto r = test::runProcess(args, {}, "senha\n");
        SCOPED_TRACE(::testing::PrintToString(extra));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("lumora-tool play: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("\nusage: lumora-tool play --api-url URL --email EMAIL"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(wav));
    }
}

} // namespace
