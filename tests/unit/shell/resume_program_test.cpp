// Going on where it was after the program ends: lumora-music in serve mode
// against the demo service in-process, with SDL's disk driver writing the
// sound to a file, ended by SIGTERM or SIGKILL mid-track and started again on
// the same data directory, then logged in by hand.
#include "audio_files.hpp"
#include "demo_fixture.hpp"
#include "serve_session.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <thread>

using namespace lumora;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// One playlist of three tracks of 40 s, no events, no crossfade.
Json longTracks() {
    return Json::parse(R"({
  "customers": [{
    "id": "c1", "email": "ana@example.com", "password": "s3nha", "name": "Loja da Ana", "logo": "",
    "playlists": ["p1"], "events": [], "events_settings": [],
    "player_configurations": {"music_volume": 80, "event_volume": 40, "cross_fade": 0}
  }],
  "playlists": [{"id": "p1", "name": "Rock", "updated_at": "u1", "items": [
    {"type": 1, "item_id": "t1"}, {"type": 1, "item_id": "t2"}, {"type": 1, "item_id": "t3"}
  ]}],
  "metadata": [
    {"id": "t1", "title": "Um", "artist": "A", "duration": 40, "seed": 1},
    {"id": "t2", "title": "Dois", "artist": "B", "duration": 40, "seed": 2},
    {"id": "t3", "title": "Três", "artist": "C", "duration": 40, "seed": 3}
  ]
})");
}

// Waits up to `seconds` for `done`.
bool waitUntil(const std::function<bool()>& done, double seconds) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// One run of the program on a data directory, its sound in `name`.raw.
class Program {
public:
    Program(const std::string& apiUrl, const fs::path& work, const std::string& name)
        : sound(work / (name + ".raw")), out_(work / (name + ".out")), err_(work / (name + ".err")) {
        pid_ = test::spawnProcess({LUMORA_MUSIC, "--serve", "0", "--api-url", apiUrl},
                                  {"LUMORA_DATA_DIR=" + (work / "data").string(), "SDL_AUDIODRIVER=disk",
                                   "SDL_DISKAUDIOFILE=" + sound.string()},
                                  "/dev/null", out_, err_);
        // The program prints its address once it listens.
        std::string printed;
        waitUntil([&] { return (printed = test::readFile(out_)).find('\n') != std::string::npos; }, 30);
        const auto at = printed.find("url=http://127.0.0.1:");
        if (at == std::string::npos) {
            ADD_FAILURE() << "no address printed: " << printed << test::readFile(err_);
            return;
        }
        port_ = std::stoi(printed.substr(at + 21));
        session_ = test::serveSession(port_, printed.substr(printed.find("?key=") + 5, 32));
    }
    ~Program() {
        if (pid_ > 0) end(SIGKILL);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    Json call(const std::string& name, const Json& args = Json::object()) {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(30);
        const Json request = {{"id", 1}, {"call", name}, {"args", args}};
        const auto res = c.Post("/bridge/call", session_, request.dump(), "application/json");
        return res ? Json::parse(res->body, nullptr, false) : Json();
    }
    // The page starts and the operator logs in by hand.
    void logIn() {
        call("view.ready");
        ASSERT_EQ(call("session.login", {{"email", "ana@example.com"}, {"password", "s3nha"}})["ok"], true);
    }
    Json snapshot() { return call("view.snapshot")["ok"]; }
    // The snapshot once `holds` is true of it; null when it never was.
    Json waitFor(const std::function<bool(const Json&)>& holds, double seconds) {
        Json last;
        return waitUntil([&] { return holds(last = snapshot()); }, seconds) ? last : Json();
    }
    std::size_t loudFrames() const { return fs::exists(sound) ? test::loudFrames(test::readRaw(sound), 0.05f) : 0; }
    // Ends the program with `signal`; its exit status, or -1 when it did not exit by itself.
    int end(int signal) {
        kill(pid_, signal);
        int status = 0;
        if (!waitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 30)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            status = -1;
        }
        pid_ = 0;
        return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string errors() const { return test::readFile(err_); }

    const fs::path sound;

private:
    fs::path out_, err_;
    pid_t pid_ = 0;
    int port_ = 0;
    httplib::Headers session_;
};

bool playing(const Json& s) { return s.is_object() && s["player"]["isPlaying"] == true && s["player"]["currentTrack"].is_object(); }
std::string trackOf(const Json& s) { return s["player"]["currentTrack"].value("id", ""); }
double positionOf(const Json& s) { return s["position"].value("position", -1.0); }

struct ResumeProgram : demo::test::DemoServiceTest {
    void SetUp() override { start(longTracks()); }
    test::TempDir work;

    // A first run logged in, playing its first track from 15 s on.
    void playFrom15(Program& run) {
        run.logIn();
        ASSERT_TRUE(playing(run.waitFor(playing, 60))) << run.errors();
        run.call("player.seek", {{"seconds", 15}});
        ASSERT_FALSE(run.waitFor([](const Json& s) { return positionOf(s) >= 15; }, 10).is_null());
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
        fs::remove_all(work.path() / "data");
        std::string track;
        double position = 0;
        {
            Program first(service->apiUrl(), work.path(), "first");
            playFrom15(first);
            std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(c.after * 1000)));
            const Json left = first.snapshot();
            ASSERT_TRUE(playing(left));
            track = trackOf(left);
            position = positionOf(left);
            const int status = first.end(c.signal);
            if (c.signal == SIGTERM) {
                EXPECT_EQ(status, 0) << first.errors();
            }
        }

        Program second(service->apiUrl(), work.path(), "second");
        second.logIn();
        const Json again = second.waitFor(playing, 30);
        ASSERT_TRUE(playing(again)) << second.errors();
        EXPECT_EQ(trackOf(again), track);
        EXPECT_GE(positionOf(again), position - 10);
        EXPECT_LE(positionOf(again), position + 10);
        // It sounds: the device gets music, not silence.
        EXPECT_TRUE(waitUntil([&] { return second.loudFrames() > 4800; }, 15));
    }
}

TEST_F(ResumeProgram, PausedBeforeSigtermItComesBackPausedUntilThePlayButton) {
    std::string track;
    double position = 0;
    {
        Program first(service->apiUrl(), work.path(), "first");
        playFrom15(first);
        // What the device gets from this music counts as sound below.
        ASSERT_TRUE(waitUntil([&] { return first.loudFrames() > 4800; }, 15));
        first.call("player.togglePlay");
        const Json left = first.waitFor([](const Json& s) { return s["player"]["isPlaying"] == false; }, 10);
        ASSERT_TRUE(left.is_object());
        track = trackOf(left);
        position = positionOf(left);
        EXPECT_EQ(first.end(SIGTERM), 0) << first.errors();
    }

    Program second(service->apiUrl(), work.path(), "second");
    second.logIn();
    const Json ready = second.waitFor([](const Json& s) { return s["player"]["engineState"] == "ready"; }, 30);
    ASSERT_TRUE(ready.is_object()) << second.errors();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const Json held = second.snapshot();
    EXPECT_EQ(trackOf(held), track);
    EXPECT_EQ(held["player"]["isPlaying"], false);
    EXPECT_NEAR(positionOf(held), position, 0.5);
    EXPECT_EQ(second.loudFrames(), 0u);  // nothing sounded

    second.call("player.togglePlay");
    EXPECT_TRUE(waitUntil([&] { return second.loudFrames() > 4800; }, 15));
    const Json goesOn = second.snapshot();
    EXPECT_EQ(trackOf(goesOn), track);
    EXPECT_GE(positionOf(goesOn), position);
}
