// Going on where it was after the program ends: lumora-music in serve mode
// against the demo service in-process, with SDL's disk driver writing the
// sound to a file, ended by SIGTERM or SIGKILL mid-track and started again on
// the same data directory, then logged in by hand.
#include "audio_files.hpp"
#include "demo_fixture.hpp"
#include "serve_process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <thread>

using namespace lumora;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Waits up to `seconds` for `done`.
bool waitUntil(const std::function<bool()>& done, double seconds) {
    return test::waitFor(done, std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
}

// The page starts and the operator logs in by hand.
void logIn(const test::ServeProcess& run) {
    run.call("view.ready", Json::object());
    ASSERT_EQ(run.call("session.login", {{"email", "ana@example.com"}, {"password", "s3nha"}})["ok"], true);
}
// The snapshot once `holds` is true of it; null when it never was.
Json waitForSnapshot(const test::ServeProcess& run, const std::function<bool(const Json&)>& holds, double seconds) {
    Json last;
    return waitUntil([&] { return holds(last = run.snapshot()); }, seconds) ? last : Json();
}
std::size_t loudFrames(const fs::path& sound) {
    return fs::exists(sound) ? test::loudFrames(test::readRaw(sound), 0.05f) : 0;
}

bool playing(const Json& s) { return s.is_object() && s["player"]["isPlaying"] == true && s["player"]["currentTrack"].is_object(); }
std::string trackOf(const Json& s) { return s["player"]["currentTrack"].value("id", ""); }
double positionOf(const Json& s) { return s["position"].value("position", -1.0); }

struct ResumeProgram : demo::test::DemoServiceTest {
    void SetUp() override { start(test::threeTracks(40)); }
    test::TempDir work;
    fs::path data() const { return work.path() / "data"; }
    fs::path sound(const std::string& name) const { return work.path() / (name + ".raw"); }

    // A first run logged in, playing its first track from 15 s on.
    void playFrom15(const test::ServeProcess& run) {
        logIn(run);
        ASSERT_TRUE(playing(waitForSnapshot(run, playing, 60))) << run.errors();
        run.call("player.seek", {{"seconds", 15}});
        ASSERT_FALSE(waitForSnapshot(run, [](const Json& s) { return positionOf(s) >= 15; }, 10).is_null());
    }
};

} // namespace

TEST_F(ResumeProgram, AfterSigtermOrSigkillTheSameEntryPlaysAgainWithinTenSecondsOfWhereItWas) {
    struct Case {
        int signal;
        double after;  // seconds of play after the seek: past one of the ten-second saves
    };
    for (const Case c : {Case{SIGTERM, 2}, Case{SIGKILL, 11.5}}) {
        SCOPED_TRACE(c.signal == SIGTERM ? "SIGTERM" : "SIGKILL");
        fs::remove_all(data());
        std::string track;
        double position = 0;
        {
            test::ServeProcess first(data(), service->apiUrl(), sound("first"));
            playFrom15(first);
            std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(c.after * 1000)));
            const Json left = first.snapshot();
            ASSERT_TRUE(playing(left));
            track = trackOf(left);
            position = positionOf(left);
            const int status = first.stop(c.signal);
            if (c.signal == SIGTERM) {
                EXPECT_EQ(status, 0) << first.errors();
            }
        }

        test::ServeProcess second(data(), service->apiUrl(), sound("second"));
        logIn(second);
        const Json again = waitForSnapshot(second, playing, 30);
        ASSERT_TRUE(playing(again)) << second.errors();
        EXPECT_EQ(trackOf(again), track);
        EXPECT_GE(positionOf(again), position - 10);
        EXPECT_LE(positionOf(again), position + 10);
        // It sounds: the device gets music, not silence.
        EXPECT_TRUE(waitUntil([&] { return loudFrames(sound("second")) > 4800; }, 15));
    }
}

TEST_F(ResumeProgram, PausedBeforeSigtermItComesBackPausedUntilThePlayButton) {
    std::string track;
    double position = 0;
    {
        test::ServeProcess first(data(), service->apiUrl(), sound("first"));
        playFrom15(first);
        // What the device gets from this music counts as sound below.
        ASSERT_TRUE(waitUntil([&] { return loudFrames(sound("first")) > 4800; }, 15));
        first.call("player.togglePlay", Json::object());
        const Json left = waitForSnapshot(first, [](const Json& s) { return s["player"]["isPlaying"] == false; }, 10);
        ASSERT_TRUE(left.is_object());
        track = trackOf(left);
        position = positionOf(left);
        EXPECT_EQ(first.stop(SIGTERM), 0) << first.errors();
    }

    test::ServeProcess second(data(), service->apiUrl(), sound("second"));
    logIn(second);
    const Json ready = waitForSnapshot(second, [](const Json& s) { return s["player"]["engineState"] == "ready"; }, 30);
    ASSERT_TRUE(ready.is_object()) << second.errors();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const Json held = second.snapshot();
    EXPECT_EQ(trackOf(held), track);
    EXPECT_EQ(held["player"]["isPlaying"], false);
    EXPECT_NEAR(positionOf(held), position, 0.5);
    EXPECT_EQ(loudFrames(sound("second")), 0u);  // nothing sounded

    second.call("player.togglePlay", Json::object());
    EXPECT_TRUE(waitUntil([&] { return loudFrames(sound("second")) > 4800; }, 15));
    const Json goesOn = second.snapshot();
    EXPECT_EQ(trackOf(goesOn), track);
    EXPECT_GE(positionOf(goesOn), position);
}
