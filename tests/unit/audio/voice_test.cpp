// Voices on the real mixer, decoder thread and offline output, measured from
// the rendered samples.
#include "audio/mp3_source.hpp"
#include "audio_files.hpp"
#include "offline_rig.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lumora;
using test::OfflineRig;

namespace {

// Keeps every callback as a string, in the order it fires; duration stays -1 until onLoaded
// reports one.
struct Recorder {
    std::vector<std::string> events;
    double duration = -1;
    // The lambdas capture this, so the Recorder must outlive the voice; each test declares it
    // before the voice, so it is destroyed after it.
    audio::VoiceEvents callbacks() {
        // The comma operator first stores the reported duration, then logs "loaded".
        return {.onLoaded = [this](double d) { duration = d, events.push_back("loaded"); },
                .onStarted = [this] { events.push_back("started"); },
                .onEnded = [this] { events.push_back("ended"); },
                .onFailed = [this](const std::string& e) { events.push_back("failed: " + e); }};
    }
};

// The largest step between neighbouring samples of the file itself: a fade
// done right adds next to nothing to it, a cut adds up to the full swing.
float ownLargestStep(const std::filesystem::path& path) {
    audio::Mp3Source source(path.string());
    // The buffer holds two samples per frame, while read and largestStep count in frames.
    test::Frames all(static_cast<std::size_t>(source.lengthFrames()) * 2);
    source.read(all.data(), static_cast<std::size_t>(source.lengthFrames()));
    return test::largestStep(all, 0, static_cast<std::size_t>(source.lengthFrames()));
}

// Members are destroyed in reverse order, so the rig and its engine go before the temporary folder
// holding the files.
class VoiceTest : public ::testing::Test {
protected:
    test::TempDir dir;
    OfflineRig rig;
};

} // namespace

TEST_F(VoiceTest, ReportsLoadStartAndEndAndKeepsExactTime) {
    Recorder r;
    // The tone lasts 0.5 s; the empty options still start it once loaded, as the events below
    // show.
    auto voice = rig.engine.open(test::makeTone(dir.path(), "one.mp3", {.seconds = 0.5}), {}, r.callbacks());
    EXPECT_EQ(voice->duration(), 0) << "unknown until loaded";
    EXPECT_FALSE(voice->playing());
    rig.play(0.25);
    EXPECT_EQ(r.events, (std::vector<std::string>{"loaded", "started"}));
    EXPECT_DOUBLE_EQ(r.duration, 0.5);
    EXPECT_DOUBLE_EQ(voice->duration(), 0.5);
    EXPECT_TRUE(voice->playing());
    EXPECT_DOUBLE_EQ(voice->position(), 0.25) << "the position is the frames played";
    // 0.25 + 0.3 = 0.55 s runs past the 0.5 s end, so the voice must have ended and its position
    // must stop at 0.5.
    rig.play(0.3);
    EXPECT_EQ(r.events.back(), "ended");
    EXPECT_FALSE(voice->playing());
    EXPECT_DOUBLE_EQ(voice->position(), 0.5);
    // Everything came out, at full level, and nothing after the end.
    EXPECT_NEAR(test::loudFrames(rig.played, 0.25f), 0.5 * OfflineRig::kRate * 2 / 3, 0.02 * OfflineRig::kRate);
    EXPECT_NEAR(test::toneLevel(rig.played, OfflineRig::kRate, 440, 2000, 15000), 0.5, 0.03);
    // The tone ends at frame 22050, so from frame 22100 on the output must barely move.
    EXPECT_LT(test::largestStep(rig.played, 22100, rig.now()), 0.04f);

    voice->play();  // at the end: it ends again at once
    rig.play(0.02);
    EXPECT_EQ(r.events, (std::vector<std::string>{"loaded", "started", "ended", "ended"}));
    voice->seek(0.4);
    voice->play();
    rig.play(0.05);
    EXPECT_EQ(r.events, (std::vector<std::string>{"loaded", "started", "ended", "ended", "started"}));
    // After seeking to 0.4 and playing 0.05 s, the position is about 0.45.
    EXPECT_NEAR(voice->position(), 0.45, 0.011);
}

TEST_F(VoiceTest, RequestsMadeWhileLoadingApplyOnceLoaded) {
    Recorder r;
    auto voice = rig.engine.open(test::makeTone(dir.path(), "late.mp3", {.seconds = 2}), {.autoplay = false, .gain = 0.2}, r.callbacks());
    voice->seek(1.5);
    voice->setGain(0.8);
    // Before loading, position already reports the requested seek.
    EXPECT_DOUBLE_EQ(voice->position(), 1.5);
    voice->play();
    rig.play(0.2);
    EXPECT_EQ(r.events, (std::vector<std::string>{"loaded", "started"}));
    // Playback starts at the requested 1.5 s, so 0.2 s later the position is 1.7.
    EXPECT_NEAR(voice->position(), 1.7, 0.011);
    // The later gain of 0.8 replaces the opening 0.2, so the 0.5 tone measures 0.4 over frames
    // 4410 to 8820.
    EXPECT_NEAR(test::toneLevel(rig.played, OfflineRig::kRate, 440, 4410, 4410), 0.8 * 0.5, 0.02);

    auto paused = rig.engine.open(test::makeTone(dir.path(), "held.mp3"), {}, {});
    paused->pause();  // autoplay, but paused before it loaded
    rig.play(0.1);
    EXPECT_TRUE(paused->loaded());
    EXPECT_FALSE(paused->playing());
    EXPECT_EQ(paused->position(), 0);
}

TEST_F(VoiceTest, SeekPastTheEndEndsAsSoonAsItPlays) {
    Recorder r;
    auto voice = rig.engine.open(test::makeTone(dir.path(), "short.mp3"), {.autoplay = false}, r.callbacks());
    rig.play(0.05);
    voice->seek(5);
    rig.play(0.05);
    EXPECT_EQ(r.events, (std::vector<std::string>{"loaded"}));
    // The seek is clamped to the tone's length of 1 s, and nothing ends until play is asked for.
    EXPECT_DOUBLE_EQ(voice->position(), 1);
    voice->play();
    rig.play(0.05);
    // The voice ends without a "started" event.
    EXPECT_EQ(r.events, (std::vector<std::string>{"loaded", "ended"}));
}

TEST_F(VoiceTest, EachBadFileFailsOnceAndTheEngineGoesOn) {
    for (const auto& bad : test::makeBadFiles(dir.path())) {
        SCOPED_TRACE(bad.what);
        Recorder r;
        auto voice = rig.engine.open(bad.path, {}, r.callbacks());
        // Requests made on a voice that will fail must add no events of their own.
        voice->play();
        voice->seek(0.5);
        rig.play(0.1);
        ASSERT_EQ(r.events.size(), 1u);
        // rfind at position 0 is a starts-with test: the message must begin with the bad file's
        // path.
        EXPECT_EQ(r.events[0].rfind("failed: " + bad.path.string(), 0), 0u) << r.events[0];
        EXPECT_FALSE(voice->playing());
        EXPECT_FALSE(voice->loaded());
        EXPECT_EQ(voice->duration(), 0);
    }
    // A good file played after all the failures still runs through load, start and end.
    Recorder good;
    auto voice = rig.engine.open(test::makeTone(dir.path(), "good.mp3", {.seconds = 0.2}), {}, good.callbacks());
    rig.play(0.3);
    EXPECT_EQ(good.events, (std::vector<std::string>{"loaded", "started", "ended"}));
}

TEST_F(VoiceTest, ResamplesToTheOutputRate) {
    for (int rate : {48000, 22050}) {
        SCOPED_TRACE(rate);
        // Each rate gets a fresh rig, so the measurements start at frame 0 with nothing else mixed
        // in.
        OfflineRig local;
        Recorder r;
        auto voice = local.engine.open(test::makeTone(dir.path(), "other-rate.mp3", {.seconds = 1, .hz = 1000, .rate = rate}), {},
                                       r.callbacks());
        // 1.2 s covers the whole 1 s tone, so it must have ended.
        local.play(1.2);
        EXPECT_EQ(r.events, (std::vector<std::string>{"loaded", "started", "ended"}));
        // One second of sound at 44.1 kHz, still a 1000 Hz tone at its level.
        EXPECT_NEAR(test::soundingSpan(local.played, 0.2f), OfflineRig::kRate, 0.003 * OfflineRig::kRate);
        EXPECT_NEAR(test::toneLevel(local.played, OfflineRig::kRate, 1000, 4410, 35280), 0.5, 0.05);
        // 10 Hz away the level must stay near zero, so the energy sits at 1000 Hz.
        EXPECT_LT(test::toneLevel(local.played, OfflineRig::kRate, 1010, 4410, 35280), 0.05);
    }
}

// Each change of level or place, made while a tone sounds, must not step the
// output by more than the tone itself steps from sample to sample.
TEST_F(VoiceTest, NothingClicksAtSeekPauseResumeVolumeAndMute) {
    const auto path = test::makeTone(dir.path(), "steady.mp3", {.seconds = 4, .hz = 440});
    const float own = ownLargestStep(path);
    // A 15% margin over the file's own largest step allows for resampling and mixing without
    // letting a cut through.
    const float allowed = own * 1.15f;
    // A tone that hardly moves would make any bound meaningless.
    ASSERT_GT(own, 0.02f);
    auto voice = rig.engine.open(path, {}, {});
    rig.play(0.3);

    struct Change {
        const char* what;
        std::function<void()> make;
    };
    // The changes run in this order on the same voice, so "resume" acts on the paused voice and
    // "unmute" on the muted one.
    const Change changes[] = {
        {"seek back", [&] { voice->seek(0.1234); }},
        {"seek forward", [&] { voice->seek(2.5001); }},
        {"pause", [&] { voice->pause(); }},
        {"resume", [&] { voice->play(); }},
        {"volume down", [&] { voice->setGain(0.15); }},
        {"volume up", [&] { voice->setGain(1.0); }},
        {"mute", [&] { voice->setMuted(true); }},
        {"unmute", [&] { voice->setMuted(false); }},
        {"seek while a seek fades", [&] {
             voice->seek(1.0);
             // 10 ms in, the first seek's fade is still running when the second one arrives.
             rig.play(0.01);
             voice->seek(3.0);
         }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        // Each check covers only the 0.1 s after its own change.
        const std::size_t from = rig.now();
        change.make();
        rig.play(0.1);
        EXPECT_LE(test::largestStep(rig.played, from, rig.now()), allowed);
    }
}

TEST_F(VoiceTest, GainMovesAsAShortRampAndMuteKeepsIt) {
    auto voice = rig.engine.open(test::makeTone(dir.path(), "ramp.mp3", {.seconds = 3}), {.gain = 1.0}, {});
    rig.play(0.3);
    const std::size_t from = rig.now();
    const auto level = [&](std::size_t at, std::size_t count) { return test::toneLevel(rig.played, OfflineRig::kRate, 440, at, count); };
    // The reference level is the 0.1 s just before the change.
    const double full = level(from - 4410, 4410);
    voice->setGain(0.25);
    rig.play(0.2);
    // The envelope of the change: it falls steadily, within the ramp, then holds.
    double before = full;
    // Nine windows of 98 frames, 49 apart, cover the first 441 frames (10 ms); each may exceed the
    // one before by at most 5%.
    for (std::size_t at = from; at < from + 441; at += 49) {
        EXPECT_LE(level(at, 98), before * 1.05);
        before = level(at, 98);
    }
    // From 20 ms after the change, the level has settled at a quarter of full.
    EXPECT_NEAR(level(from + 882, 4410) / full, 0.25, 0.01);

    voice->setMuted(true);
    rig.play(0.1);
    // The last 50 ms of the mute must be effectively silent.
    EXPECT_LT(level(rig.now() - 2205, 2205), 0.001);
    voice->setGain(0.5);  // while muted: kept for later
    voice->setMuted(false);
    rig.play(0.1);
    // Unmuting brings back the gain set while muted, 0.5, not the 0.25 before the mute.
    EXPECT_NEAR(level(rig.now() - 2205, 2205) / full, 0.5, 0.01);
}

TEST_F(VoiceTest, VoicesMixAndADroppedOneFadesOut) {
    auto low = rig.engine.open(test::makeTone(dir.path(), "low.mp3", {.seconds = 2, .hz = 300, .amplitude = 0.3}), {}, {});
    auto high = rig.engine.open(test::makeTone(dir.path(), "high.mp3", {.seconds = 2, .hz = 1700, .amplitude = 0.3}), {}, {});
    rig.play(0.3);
    const std::size_t at = rig.now() - 4410;
    EXPECT_NEAR(test::toneLevel(rig.played, OfflineRig::kRate, 300, at, 4410), 0.3, 0.02);
    EXPECT_NEAR(test::toneLevel(rig.played, OfflineRig::kRate, 1700, at, 4410), 0.3, 0.02);
    const std::size_t from = rig.now();
    // Dropping the handle must fade this voice out without touching the other.
    high.reset();
    rig.play(0.2);
    EXPECT_LT(test::toneLevel(rig.played, OfflineRig::kRate, 1700, rig.now() - 4410, 4410), 0.001);
    EXPECT_NEAR(test::toneLevel(rig.played, OfflineRig::kRate, 300, rig.now() - 4410, 4410), 0.3, 0.02);
    // 1.7 kHz at 0.3 steps by up to 0.073 per sample on its own; the sum of both a little more.
    EXPECT_LE(test::largestStep(rig.played, from, rig.now()), 0.3f * 2 * 3.1416f * (300 + 1700) / OfflineRig::kRate * 1.1f);
}

// A voice's trim scales it beneath its gain: the same file at the same gain
// plays by exactly the trim louder or quieter, at the start, after a volume
// change and after a mute. The trim is held to 0..4.
TEST_F(VoiceTest, TrimScalesTheVoiceBeneathItsGain) {
    const auto path = test::makeTone(dir.path(), "trim.mp3", {.seconds = 2, .amplitude = 0.2});
    struct Levels {
        double atStart, afterGain, muted, unmuted;
    };
    // The same file opens on the shared rig each time, and each level is read over the last 2205
    // frames after the step.
    const auto playWith = [&](double trim) {
        const auto level = [&](double seconds) {
            rig.play(seconds);
            return test::toneLevel(rig.played, OfflineRig::kRate, 440, rig.now() - 2205, 2205);
        };
        auto voice = rig.engine.open(path, {.gain = 0.8, .trim = trim}, {});
        Levels levels{};
        levels.atStart = level(0.3);
        voice->setGain(0.5);
        levels.afterGain = level(0.1);
        voice->setMuted(true);
        levels.muted = level(0.1);
        voice->setMuted(false);
        levels.unmuted = level(0.1);
        // The dropped voice gets time to fade out before the next case opens its own.
        voice.reset();
        rig.play(0.05);
        return levels;
    };
    const Levels plain = playWith(1.0);
    // Gain 0.8 on a 0.2 tone gives 0.16.
    ASSERT_NEAR(plain.atStart, 0.8 * 0.2, 0.01);
    const struct {
        double trim, factor;
    } cases[] = {{0.25, 0.25}, {2.5, 2.5}, {0.1, 0.1}, {0, 0}, {10, 4}, {-1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "trim " << c.trim);
        const Levels trimmed = playWith(c.trim);
        EXPECT_NEAR(trimmed.atStart, plain.atStart * c.factor, plain.atStart * 0.002);
        EXPECT_NEAR(trimmed.afterGain, plain.afterGain * c.factor, plain.afterGain * 0.002);
        // Muting silences the voice whatever its trim, even at 4.
        EXPECT_LT(trimmed.muted, 0.0005);
        EXPECT_NEAR(trimmed.unmuted, plain.unmuted * c.factor, plain.unmuted * 0.002);
    }
}
