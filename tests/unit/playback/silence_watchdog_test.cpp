// The silence watchdog on virtual time, looking at a scripted output.
#include "playback/silence_watchdog.hpp"

#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace lumora;
using namespace lumora::playback;
using Cause = SilenceWatchdog::Cause;

namespace {

constexpr int kRate = 1000;  // frames per second of the scripted output
constexpr std::int64_t kStepMs = 100;

// An output and a player whose state the test sets, moving on with the loop.
struct Rig {
    ManualLoop loop;
    bool soundExpected = true;
    bool trackPlaying = true;
    bool pulling = true;  // the device takes sound
    bool audible = true;  // what it renders is above the silence level
    std::string track = "Song";
    std::uint64_t rendered = 0, audibleUntil = 0, underruns = 0;
    std::vector<Cause> recovered;
    SilenceWatchdog watchdog{loop,
                             [this] {
                                 return SilenceWatchdog::Probe{soundExpected, trackPlaying, track, {kRate, rendered, audibleUntil, underruns}};
                             },
                             [this](Cause cause) { recovered.push_back(cause); }};

    void run(std::int64_t ms) {
        for (std::int64_t t = 0; t < ms; t += kStepMs) {
            if (pulling) {
                rendered += kRate * kStepMs / 1000;
                if (audible) audibleUntil = rendered;
            }
            loop.advance(kStepMs);
        }
    }
};

} // namespace

// Each kind of stall is told apart and reported once its limit has passed, not before.
TEST(SilenceWatchdog, TellsEachStallApartOnceItsLimitHasPassed) {
    struct Case {
        const char* what;
        std::function<void(Rig&)> fault;
        std::int64_t limitMs;
        std::optional<Cause> cause;
    };
    const std::vector<Case> cases = {
        {"device stops", [](Rig& r) { r.pulling = false; }, SilenceWatchdog::kDeviceLimitMs, Cause::DeviceNotPulling},
        {"no track", [](Rig& r) { r.trackPlaying = false; }, SilenceWatchdog::kIdleLimitMs, Cause::NoTrackPlaying},
        {"silent file", [](Rig& r) { r.audible = false; }, SilenceWatchdog::kQuietLimitMs, Cause::SilentTrack},
        {"starved", [](Rig& r) { r.audible = false; ++r.underruns; }, SilenceWatchdog::kQuietLimitMs, Cause::DecoderStarved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::LogCapture log;
        Rig rig;
        rig.run(3000);
        c.fault(rig);
        rig.run(c.limitMs - SilenceWatchdog::kCheckMs);
        EXPECT_TRUE(rig.recovered.empty()) << "too early";
        rig.run(2 * SilenceWatchdog::kCheckMs);
        ASSERT_EQ(rig.recovered.size(), 1u);
        EXPECT_EQ(rig.recovered[0], *c.cause);
        EXPECT_EQ(log.count("Silence while playing \"Song\": " + std::string(SilenceWatchdog::describe(*c.cause))), 1);

        // A recovery that did not help is tried again one limit later, not at
        // every check; then the pause between tries grows.
        rig.run(c.limitMs - SilenceWatchdog::kCheckMs);
        EXPECT_EQ(rig.recovered.size(), 1u);
        rig.run(2 * SilenceWatchdog::kCheckMs);
        EXPECT_EQ(rig.recovered.size(), 2u);
        rig.run(c.limitMs + SilenceWatchdog::kCheckMs);
        EXPECT_EQ(rig.recovered.size(), 2u);
        rig.run(4 * SilenceWatchdog::kCheckMs);
        EXPECT_EQ(rig.recovered.size(), 3u);
    }
}

// Silence that was asked for (a pause, an interruption, the load) is not a
// stall, and the quiet before it does not count once sound is expected again.
TEST(SilenceWatchdog, SilenceThatWasAskedForIsNotAStall) {
    Rig rig;
    rig.run(1000);
    rig.audible = false;
    rig.run(5000);  // quiet, then the operator pauses
    rig.soundExpected = false;
    rig.trackPlaying = false;
    rig.pulling = false;
    rig.run(60000);
    rig.soundExpected = true;
    rig.trackPlaying = true;
    rig.pulling = true;
    rig.watchdog.follow();
    rig.run(SilenceWatchdog::kQuietLimitMs - 2 * SilenceWatchdog::kCheckMs);
    EXPECT_TRUE(rig.recovered.empty());
    EXPECT_EQ(rig.watchdog.stalls(), 0);

    // A quiet passage shorter than the limit, between louder ones, never trips it.
    rig.audible = true;
    for (int i = 0; i < 10; ++i) {
        rig.run(1000);
        rig.audible = !rig.audible;
        rig.run(SilenceWatchdog::kQuietLimitMs - 1000);
        rig.audible = !rig.audible;
    }
    EXPECT_TRUE(rig.recovered.empty());
}

// While no sound is expected the watchdog wakes nobody; once its owner finds
// sound expected again it watches from there, with every limit afresh.
TEST(SilenceWatchdog, SleepsWhileNoSoundIsExpected) {
    Rig rig;
    rig.run(1000);
    rig.soundExpected = false;
    rig.pulling = false;
    rig.run(SilenceWatchdog::kCheckMs);
    const std::uint64_t asleep = rig.loop.wakeUps();
    rig.run(10 * 60 * 1000);
    EXPECT_EQ(rig.loop.wakeUps(), asleep);

    rig.watchdog.follow();  // still not expected: it stays asleep
    rig.run(60 * 1000);
    EXPECT_EQ(rig.loop.wakeUps(), asleep);

    rig.soundExpected = true;
    rig.watchdog.follow();
    rig.run(SilenceWatchdog::kDeviceLimitMs + 2 * SilenceWatchdog::kCheckMs);
    ASSERT_EQ(rig.recovered.size(), 1u);  // the device took nothing since
    EXPECT_EQ(rig.recovered[0], Cause::DeviceNotPulling);
}

// Silent files in a row, none measured yet, are one stretch of silence: the
// first ends after the limit, each other track that follows within a second
// more, and sound heard in between gives the next one the whole limit again.
TEST(SilenceWatchdog, SilentTracksInARowStayNearOneLimit) {
    Rig rig;
    rig.run(1000);
    rig.audible = false;
    std::int64_t quietMs = 0;
    const auto untilRecovered = [&rig, &quietMs](std::size_t count) {
        while (rig.recovered.size() < count && quietMs < 60000) {
            rig.run(kStepMs);
            quietMs += kStepMs;
        }
    };
    rig.track = "A";
    untilRecovered(1);
    EXPECT_LE(quietMs, SilenceWatchdog::kQuietLimitMs + SilenceWatchdog::kCheckMs);
    for (const char* next : {"B", "C", "D"}) {
        SCOPED_TRACE(next);
        rig.track = next;
        const std::int64_t before = quietMs;
        untilRecovered(rig.recovered.size() + 1);
        EXPECT_LE(quietMs - before, SilenceWatchdog::kStillQuietMs + SilenceWatchdog::kCheckMs);
    }
    EXPECT_EQ(rig.recovered, std::vector<Cause>(4, Cause::SilentTrack));

    rig.track = "Music";
    rig.audible = true;
    rig.run(2000);
    rig.track = "E";
    rig.audible = false;
    rig.run(SilenceWatchdog::kQuietLimitMs - SilenceWatchdog::kCheckMs);
    EXPECT_EQ(rig.recovered.size(), 4u) << "after sound, a silent track has the whole limit";
}
