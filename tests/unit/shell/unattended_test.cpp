// The player with nobody at it: lumora-music in serve mode with a kept login
// against the demo service in-process, started again while the service is
// down, and playing on through a token the service stops accepting. Nothing
// here opens a page; continuity is judged from the sound SDL's disk driver
// wrote, in 10 ms windows.
#include "audio_files.hpp"
#include "demo_fixture.hpp"
#include "serve_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

using namespace lumora;
using Json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPassword = "s3nha";
constexpr const char* kLapsed = "Sessão expirada — entre novamente para atualizar as músicas";
// The disk driver reports no device of its own, so the program plays at its default rate.
constexpr std::size_t kRate = 48000;
constexpr std::size_t kWindow = kRate / 100;  // 10 ms
constexpr double kSilence = 0.005;            // RMS below this: a silent window (the music plays far above)

// The longest run of silent windows after the first that sounded, in seconds;
// -1 when nothing sounded.
double longestSilenceAfterSound(const fs::path& device) {
    const test::Frames frames = test::readRaw(device);
    bool sounded = false;
    std::size_t run = 0, longest = 0;
    for (std::size_t at = 0; at + 2 * kWindow <= frames.size(); at += 2 * kWindow) {
        double sum = 0;
        for (std::size_t i = at; i < at + 2 * kWindow; ++i) sum += double(frames[i]) * frames[i];
        if (std::sqrt(sum / double(2 * kWindow)) >= kSilence) {
            sounded = true;
            run = 0;
        } else if (sounded) {
            longest = std::max(longest, ++run);
        }
    }
    return sounded ? double(longest * kWindow) / kRate : -1;
}

struct Unattended : demo::test::DemoServiceTest {
    // Tracks of 8 s: track changes come within each run.
    void SetUp() override { start(test::threeTracks(8), true, tokenSeconds); }
    std::int64_t tokenSeconds = 24 * 3600;  // the service's token lifetime

    fs::path data() const { return dir.path() / "player"; }
    fs::path device(const std::string& name) const { return dir.path() / name; }
    static std::string keptLogin() {
        return Json{{"id", 2},
                    {"call", "session.login"},
                    {"args", {{"email", "ana@example.com"}, {"password", kPassword}, {"keep", true}}}}
            .dump();
    }
    // Waits up to `limit` for the player topic to satisfy `holds`.
    static bool waitForPlayer(const test::ServeProcess& run, const std::function<bool(const Json&)>& holds,
                              std::chrono::milliseconds limit) {
        return test::waitFor([&] { return holds(run.snapshot()["player"]); }, limit);
    }
};

// Logged in with the box ticked: playing, and every file on disk.
void playWithEverythingOnDisk(test::ServeProcess& run) {
    ASSERT_TRUE(run.listening());
    ASSERT_EQ(run.call(Unattended::keptLogin())["ok"], true);
    ASSERT_TRUE(Unattended::waitForPlayer(run, [](const Json& p) {
        return p["engineState"] == "ready" && p["isPlaying"] == true && p["missingFiles"] == 0;
    }, 60s)) << run.errors();
}

// Tokens that the service accepts for 15 s only: time for a login and the
// downloads on a busy machine, then the expiry meets a sync.
struct UnattendedShortToken : Unattended {
    UnattendedShortToken() { tokenSeconds = 15; }
};

} // namespace

TEST_F(Unattended, StartedWithTheServiceDownItPlaysWhatIsSavedAndTakesAChangeOnceTheServiceAnswers) {
    {
        test::ServeProcess first(data(), service->apiUrl(), device("first"));
        playWithEverythingOnDisk(first);
        EXPECT_EQ(first.stop(SIGTERM), 0) << first.errors();
    }

    service->stopAnswering();
    test::ServeProcess again(data(), service->apiUrl(), device("again"), {"--sync-interval", "2"});
    ASSERT_TRUE(again.listening());
    // Nobody calls anything: the kept login plays from the saved load.
    ASSERT_TRUE(test::waitFor([&] { return test::sounded(device("again")); }, 20s)) << again.errors();
    const Json offline = again.snapshot();
    EXPECT_EQ(offline["session"]["isAuthenticated"], true);
    EXPECT_EQ(offline["player"]["fromCache"], true);
    EXPECT_EQ(offline["player"]["missingFiles"], 0);
    EXPECT_EQ(offline["playlists"]["playlists"].size(), 1u);
    std::this_thread::sleep_for(3s);  // a few attempts meet the refusing service meanwhile

    service->answerAgain();
    Json catalogue = test::threeTracks(8);
    catalogue["customers"][0]["playlists"].push_back("p2");
    catalogue["playlists"].push_back({{"id", "p2"}, {"name", "Nova"}, {"updated_at", "u2"},
                                      {"items", {{{"type", 1}, {"item_id", "t4"}}}}});
    catalogue["metadata"].push_back({{"id", "t4"}, {"title", "Quatro"}, {"artist", "D"}, {"duration", 8}, {"seed", 4}});
    control("POST", "/_control/catalogue", catalogue);
    // The first retry comes within the interval of 2 s; the limit is generous for a busy machine.
    EXPECT_TRUE(test::waitFor([&] { return again.snapshot()["playlists"]["playlists"].size() == 2; }, 30s));
    EXPECT_TRUE(waitForPlayer(again, [](const Json& p) { return p["fromCache"] == false; }, 30s));
    // The session says so once the sync that brought the change has ended.
    EXPECT_TRUE(test::waitFor([&] { return again.snapshot()["session"]["offline"] == false; }, 30s));
    std::this_thread::sleep_for(2s);  // the music goes on past the change

    // Every stretch of the restored run, offline and back online, sounded.
    EXPECT_LT(longestSilenceAfterSound(device("again")), 2.0);
    EXPECT_FALSE(test::anyFileHolds(data(), kPassword));
}

TEST_F(UnattendedShortToken, ATokenThatExpiresWhilePlayingAsksForALoginAndTheMusicGoesOn) {
    test::ServeProcess run(data(), service->apiUrl(), device("run"), {"--sync-interval", "2"});
    playWithEverythingOnDisk(run);

    // A sync after the token's end meets a 401.
    ASSERT_TRUE(test::waitFor([&] { return run.snapshot()["session"]["error"] == kLapsed; }, 30s))
        << run.errors();
    EXPECT_FALSE(fs::exists(data() / "kept-login/token.json"));
    const std::size_t atLapse = test::readRaw(device("run")).size();
    std::this_thread::sleep_for(3s);

    EXPECT_EQ(run.snapshot()["player"]["isPlaying"], true);
    // The device got a good second and a half more sound since, with no silent stretch.
    EXPECT_GT(test::readRaw(device("run")).size(), atLapse + 2 * kRate * 3 / 2);
    EXPECT_LT(longestSilenceAfterSound(device("run")), 2.0);
}
