// Loudness of real MP3s made with sox and lame, the measure kept beside each
// file, and the trim a measure plays with.
#include "audio/audio_error.hpp"
#include "audio/loudness.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "sounds.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>

using namespace lumora;
using audio::Loudness;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The peak of all-zero samples in decibels.
constexpr double kInf = std::numeric_limits<double>::infinity();
// What MP3 encoding moves a steady tone's level by, and then some.
constexpr double kToleranceDb = 0.1;

// Linear amplitude to decibels: db(0.1) is -20, db(0.5) about -6.02.
double db(double linear) { return 20 * std::log10(linear); }

json readJson(const fs::path& file) { return json::parse(test::readFile(file)); }

} // namespace

TEST(Loudness, MeasuresIntegratedLoudnessTruePeakAndLengthAsTheFilePlays) {
    const struct {
        const char* what;
        test::Sound sound;
        double lufs;
    } cases[] = {
        {"-20 dBFS stereo", {.amplitude = 0.1}, -20},
        {"-6 dBFS at 48 kHz", {.amplitude = 0.5, .rate = 48000}, db(0.5)},
        // A mono file plays on both channels, so it counts as loud as the same tone in stereo.
        {"-20 dBFS mono", {.amplitude = 0.1, .channels = 1}, -20},
        // Measured in 400 ms blocks every 100 ms: 17 lie within the tone, 3 straddle its end with 3/4, 1/2
        // and 1/4 of its energy and pass both gates, the silent ones are left out. A plain average says -26.
        {"2 s of -20 dBFS, then 6 s of silence",
         {.seconds = 2, .amplitude = 0.1, .silenceAfter = 6},
         -20 + 10 * std::log10((17 + 0.75 + 0.5 + 0.25) / 20)},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes tone.mp3 anew in the same folder, over the previous case's file.
        const Loudness m = audio::measureLoudness(test::makeSound(dir.path(), "tone.mp3", c.sound).string());
        ASSERT_TRUE(m.lufs);
        // For the case with trailing silence the expected value is -20 + 10·log10(18.5/20), about
        // -20.34 LUFS.
        EXPECT_NEAR(*m.lufs, c.lufs, kToleranceDb);
        // A steady 1 kHz sine peaks between samples no higher than on them.
        EXPECT_NEAR(m.peakDb, db(c.sound.amplitude), kToleranceDb);
        // The length counts the trailing silence too, 2 + 6 = 8 s for that case, and must match
        // exactly.
        EXPECT_DOUBLE_EQ(m.seconds, c.sound.seconds + c.sound.silenceAfter);
    }
}

TEST(Loudness, HasNoLoudnessForSilenceOrASoundTooShortToMeasure) {
    test::TempDir dir;
    const Loudness silent = audio::measureLoudness(test::makeSound(dir.path(), "silent.mp3", {.amplitude = 0}).string());
    EXPECT_FALSE(silent.lufs);
    // All-zero samples give no loudness and a peak of minus infinity, while the length is still
    // the 3 s of the default sound.
    EXPECT_EQ(silent.peakDb, -kInf);
    EXPECT_EQ(silent.seconds, 3);

    // Shorter than one 400 ms measuring block: a peak, but nothing to call its loudness.
    const Loudness blip = audio::measureLoudness(test::makeSound(dir.path(), "blip.mp3", {.seconds = 0.3}).string());
    EXPECT_FALSE(blip.lufs);
    // The default amplitude peaks at -20 dB, so the peak is measured even though the loudness is
    // not.
    EXPECT_NEAR(blip.peakDb, -20, kToleranceDb);
}

TEST(Loudness, RefusesFilesItCannotDecodeAndKeepsNothingForThem) {
    test::TempDir dir;
    for (const auto& bad : test::makeBadFiles(dir.path())) {
        SCOPED_TRACE(bad.what);
        try {
            // Each bad file must throw an AudioError whose text contains the file's path.
            audio::loudnessOf(bad.path);
            ADD_FAILURE() << "measured";
        } catch (const audio::AudioError& e) {
            EXPECT_NE(std::string(e.what()).find(bad.path.string()), std::string::npos) << e.what();
        }
        // No cache file is written for a file that failed to measure.
        EXPECT_FALSE(fs::exists(audio::loudnessCachePath(bad.path)));
    }
}

TEST(LoudnessTrim, BringsFilesTowardTheTargetWithoutLiftingPeaksPastTheCeiling) {
    struct Case {
        const char* what;
        Loudness measure;
        double trimDb;
    };
    // Together the cases fix a target of -16 LUFS, a peak ceiling of -1 dBTP, a boost of at most
    // 12 dB and a cut of at most 20 dB: -22 LUFS wants +6 dB, but a -4 dBTP peak may rise only 3
    // dB to reach -1; a 0.5 dBTP peak comes down 1.5 dB to -1.
    const Case cases[] = {
        {"at the target", {-16, -3, 180}, 0},
        {"a loud master comes down", {-8, 0.8, 180}, -8},
        {"a quiet file with headroom goes up", {-20, -8, 180}, 4},
        {"a boost stops where the peak meets the ceiling", {-22, -4, 180}, 3},
        {"a quiet file already peaking past the ceiling comes down to it", {-18, 0.5, 180}, -1.5},
        {"a very quiet file is lifted at most 12 dB", {-40, -30, 180}, 12},
        {"nothing is cut by more than 20 dB", {10, 12, 180}, -20},
        {"no loudness: plays as it is", {std::nullopt, -kInf, 180}, 0},
        {"too short to gate: plays as it is", {std::nullopt, -3, 0.3}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // trimFor answers a linear gain; db turns it back into decibels to compare.
        EXPECT_NEAR(db(audio::trimFor(c.measure)), c.trimDb, 1e-9);
    }
}

struct LoudnessCache : ::testing::Test {
    test::TempDir dir;
    // Members start in declaration order, so dir exists before the sound is made in it, and file
    // is set before cache is derived from it.
    fs::path file = test::makeSound(dir.path(), "song.mp3");
    fs::path cache = audio::loudnessCachePath(file);
};

TEST_F(LoudnessCache, MeasuresOnceAndThenReadsTheMeasureKeptBesideTheFile) {
    // The cache path is the file's full name with ".loudness" appended.
    EXPECT_EQ(cache, dir.path() / "song.mp3.loudness");
    const auto first = audio::loudnessOf(file);
    EXPECT_FALSE(first.fromCache);
    ASSERT_TRUE(first.loudness.lufs);
    EXPECT_NEAR(*first.loudness.lufs, -20, kToleranceDb);

    json kept = readJson(cache);
    EXPECT_EQ(kept["version"], 1);
    // The file's size is kept with the measure so a later call can tell if the file changed.
    EXPECT_EQ(kept["size"], fs::file_size(file));
    EXPECT_EQ(kept["lufs"], *first.loudness.lufs);
    EXPECT_EQ(kept["peak"], first.loudness.peakDb);
    EXPECT_EQ(kept["seconds"], 3.0);

    // A value no measure of this file gives shows that the second call read it instead of measuring.
    kept["lufs"] = -31.5;
    test::writeFile(cache, kept.dump());
    const auto second = audio::loudnessOf(file);
    EXPECT_TRUE(second.fromCache);
    // -31.5 comes back, so the kept measure was read instead of a new one being taken.
    EXPECT_EQ(second.loudness.lufs, -31.5);
    EXPECT_EQ(second.loudness.peakDb, first.loudness.peakDb);
    EXPECT_EQ(second.loudness.seconds, 3);
    // Reading the cache adds no files to the folder.
    EXPECT_EQ(test::listTree(dir.path()), (std::vector<std::string>{"song.mp3", "song.mp3.loudness"}));
}

TEST_F(LoudnessCache, KeepsSilenceThoughJsonHasNoInfinity) {
    const auto silent = test::makeSound(dir.path(), "silent.mp3", {.amplitude = 0});
    EXPECT_FALSE(audio::loudnessOf(silent).fromCache);
    const json kept = readJson(audio::loudnessCachePath(silent));
    // JSON cannot hold minus infinity, so a silent file keeps both lufs and peak as null.
    EXPECT_TRUE(kept["lufs"].is_null());
    EXPECT_TRUE(kept["peak"].is_null());
    const auto again = audio::loudnessOf(silent);
    EXPECT_TRUE(again.fromCache);
    EXPECT_FALSE(again.loudness.lufs);
    // The null peak reads back as minus infinity.
    EXPECT_EQ(again.loudness.peakDb, -kInf);
}

TEST_F(LoudnessCache, MeasuresAgainAFileThatChangedSinceItsMeasure) {
    // The original time stamp, used to make each case's file look as if measured at the same
    // moment.
    const auto measuredAt = fs::last_write_time(file);
    struct Case {
        const char* what;
        std::function<void()> change;
        double lufs;
    };
    const auto replaceWith = [&](const test::Sound& sound) {
        const auto other = test::makeSound(dir.path(), "other.mp3", sound);
        fs::rename(other, file);
    };
    const Case cases[] = {
        {"rewritten with the same size",
         [&] {
             const auto size = fs::file_size(file);
             replaceWith({.amplitude = 0.5});
             // A failed ASSERT here returns only from the lambda; the case's checks still run
             // afterwards.
             ASSERT_EQ(fs::file_size(file), size) << "a constant bit rate keeps the size";
             // The size is unchanged, so only the time stamp, one second later, can show the file
             // changed.
             fs::last_write_time(file, measuredAt + std::chrono::seconds(1));
         },
         db(0.5)},
        {"replaced by a longer file with the old time stamp",
         [&] {
             replaceWith({.seconds = 4, .amplitude = 0.25});
             // The time stamp is set back to the one measured, so only the larger size can show
             // the change.
             fs::last_write_time(file, measuredAt);
         },
         db(0.25)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts again from a -20 LUFS song.mp3 carrying the original time stamp,
        // measured so its cache describes that state.
        fs::remove(file);
        file = test::makeSound(dir.path(), "song.mp3");
        fs::last_write_time(file, measuredAt);
        EXPECT_NEAR(*audio::loudnessOf(file).loudness.lufs, -20, kToleranceDb);
        c.change();

        const auto after = audio::loudnessOf(file);
        EXPECT_FALSE(after.fromCache);
        EXPECT_NEAR(*after.loudness.lufs, c.lufs, kToleranceDb);
        const auto kept = audio::loudnessOf(file);
        // The fresh measure replaced the stale one in the cache, so the next call reads it.
        EXPECT_TRUE(kept.fromCache) << "the new measure replaced the stale one";
        EXPECT_EQ(kept.loudness.lufs, after.loudness.lufs);
    }
}

TEST_F(LoudnessCache, IgnoresADamagedOrOversizedMeasureAndWritesAFreshOne) {
    audio::loudnessOf(file);
    const json good = readJson(cache);
    // Each damage starts from the good measure with a value no measure of this file gives.
    json planted = good;
    planted["lufs"] = -31.5;
    const auto with = [&](const char* key, const json& value) {
        json j = planted;
        j[key] = value;
        return j.dump();
    };
    const auto without = [&](const char* key) {
        json j = planted;
        j.erase(key);
        return j.dump();
    };
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"not JSON", R"({"version":1,"lufs":-31.5)"},
        {"not an object", "[1,2]"},
        {"lufs as text", with("lufs", "-31.5")},
        {"peak as a boolean", with("peak", true)},
        {"negative length", with("seconds", -1)},
        {"no peak", without("peak")},
        {"no lufs", without("lufs")},
        {"no file size", without("size")},
        {"another version", with("version", 2)},
        {"nested too deep", with("extra", json::parse(R"({"a":{"b":1}})"))},
        {"larger than any measure", planted.dump() + std::string(2000, ' ')},
    };
    // Each case must be ignored: the file is measured again at -20 LUFS and the cache is rewritten
    // to equal the good measure exactly.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::writeFile(cache, c.text);
        const auto got = audio::loudnessOf(file);
        EXPECT_FALSE(got.fromCache);
        ASSERT_TRUE(got.loudness.lufs);
        EXPECT_NEAR(*got.loudness.lufs, -20, kToleranceDb);
        EXPECT_EQ(readJson(cache), good) << "written afresh";
    }
    // The planted measure itself is read, so only the damage made the cases above measure.
    test::writeFile(cache, planted.dump());
    // The undamaged planted text is accepted, so the rejections above come from the damage alone.
    EXPECT_EQ(audio::loudnessOf(file).loudness.lufs, -31.5);
}

TEST_F(LoudnessCache, AMeasureThatCannotBeKeptIsStillAnsweredAndTheFailureLogged) {
    test::LogCapture log;
    // A folder in the way: the rename over it fails, even for root.
    fs::create_directory(cache);
    // Both calls measure, since the folder keeps the second from finding a kept measure, and each
    // still answers the loudness.
    for (int call = 0; call < 2; ++call) {
        const auto got = audio::loudnessOf(file);
        EXPECT_FALSE(got.fromCache);
        ASSERT_TRUE(got.loudness.lufs);
        EXPECT_NEAR(*got.loudness.lufs, -20, kToleranceDb);
    }
    // One log line per failed attempt to keep the measure, naming the cache path.
    EXPECT_EQ(log.count("[Loudness] Could not keep a file's loudness " + cache.string()), 2) << ::testing::PrintToString(log.lines);
    // The failed rename leaves no temporary file beside the folder.
    EXPECT_EQ(test::listTree(dir.path()), (std::vector<std::string>{"song.mp3", "song.mp3.loudness"})) << "no temporary file left";
}
