// The whole player through serve mode: a login against the demo service
// in-process, real downloads, real decoding and SDL's dummy device (which
// plays in real time), watched on the event stream as a browser would.
#include "demo_fixture.hpp"
#include "serve_session.hpp"
#include "shell/serve_server.hpp"
#include "support/session_bus.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

using namespace lumora;
using namespace lumora::shell;
using Json = nlohmann::json;

namespace {

struct ServePlayer : demo::test::DemoServiceTest {
    std::unique_ptr<Core> core;
    std::unique_ptr<ServeServer> server;
    std::thread thread;
    int port = 0;
    const std::string secret = makeSecret();
    httplib::Headers session;
    std::int64_t syncSeconds = 900;

    void SetUp() override {
        DemoServiceTest::SetUp();  // the tiny catalogue: tracks of 1 to 2 s, no crossfade
        setenv("LUMORA_DATA_DIR", (dir.path() / "player").c_str(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        core = std::make_unique<Core>(Core::Options{service->apiUrl(), syncSeconds});
        server = std::make_unique<ServeServer>(*core, secret);
        port = server->bind(0);
        thread = std::thread([this] { server->listen(); });
        session = test::serveSession(port, secret);
    }
    void TearDown() override {
        server->stop();
        thread.join();
        server.reset();
        core.reset();
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("LUMORA_DATA_DIR");
        DemoServiceTest::TearDown();
    }
    httplib::Client bridgeClient() const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(30);
        return c;
    }
    Json call(const std::string& request) {
        const auto res = bridgeClient().Post("/bridge/call", session, request, "application/json");
        return res ? Json::parse(res->body) : Json();
    }
    bool login() {
        return call(R"({"id":2,"call":"session.login","args":{"email":"ana@example.com","password":"s3nha"}})") ==
               Json::parse(R"({"id":2,"ok":true})");
    }
    // Reads the event stream as a browser does until `done` holds for a push,
    // or for at most `limit` (pushes come several times a second while music
    // plays, and a keep-alive every 15 s); whether it held.
    bool watch(const std::function<bool(const Json& push)>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string stream;
        bool held = false;
        bridgeClient().Get("/bridge/events", session, [&](const char* data, size_t n) {
            stream.append(data, n);
            for (std::size_t end; (end = stream.find("\n\n")) != std::string::npos; stream.erase(0, end + 2)) {
                if (stream.rfind("data: ", 0) != 0) continue;
                held = held || done(Json::parse(stream.substr(6, end - 6), nullptr, false));
            }
            return !held && std::chrono::steady_clock::now() < deadline;
        });
        return held;
    }
};

// Syncs every 2 seconds.
struct ServePlayerSyncing : ServePlayer {
    ServePlayerSyncing() { syncSeconds = 2; }
};

} // namespace

TEST_F(ServePlayer, AfterALoginThePlayerTopicFollowsTheMusicAsItPlays) {
    std::set<std::string> current;  // track ids seen playing
    bool enough = false;
    // From before the login, so the stream sees the player start. Bounded: the
    // first tracks last a second or two each.
    std::thread listener([&] {
        enough = watch([&](const Json& push) {
            if (push.value("topic", "") != "player") return false;
            const Json& track = push["state"]["currentTrack"];
            if (push["state"]["isPlaying"] == true && track.is_object()) current.insert(track["id"].get<std::string>());
            return current.size() >= 2;
        });
    });

    EXPECT_EQ(call(R"({"id":1,"call":"view.ready"})")["ok"]["player"]["engineState"], "idle");
    EXPECT_TRUE(login());
    listener.join();
    EXPECT_TRUE(enough) << "tracks seen playing: " << current.size();
}

namespace {

// The same player on a desktop session whose screen-saver service counts the
// holds it is asked for.
struct ServePlayerOnADesktop : ServePlayer {
    std::unique_ptr<test::SessionBus> bus;
    std::unique_ptr<test::FakeScreenSaver> screenSaver;

    void SetUp() override {
        bus = std::make_unique<test::SessionBus>();
        setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
        screenSaver = std::make_unique<test::FakeScreenSaver>(bus->address());
        ServePlayer::SetUp();
    }
    void TearDown() override {
        ServePlayer::TearDown();
        EXPECT_EQ(screenSaver->held(), 0) << "held after the program ended";
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    bool playing() { return call(R"({"id":9,"call":"view.snapshot"})")["ok"]["player"]["isPlaying"] == true; }
};

} // namespace

TEST_F(ServePlayerOnADesktop, KeepsTheComputerAwakeWhileTheMusicIsMeantToSound) {
    call(R"({"id":1,"call":"view.ready"})");
    EXPECT_EQ(screenSaver->held(), 0);  // logged out: nothing to keep awake for
    ASSERT_EQ(call(R"({"id":2,"call":"session.login","args":{"email":"ana@example.com","password":"s3nha"}})")["ok"], true);
    EXPECT_TRUE(screenSaver->waitHeld(1, 60));

    for (int i = 0; i < 600 && !playing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    call(R"({"id":3,"call":"player.togglePlay"})");  // the operator pauses
    EXPECT_TRUE(screenSaver->waitHeld(0, 10));
    call(R"({"id":4,"call":"player.togglePlay"})");
    EXPECT_TRUE(screenSaver->waitHeld(1, 10));
    call(R"({"id":5,"call":"session.logout"})");
    EXPECT_TRUE(screenSaver->waitHeld(0, 10));
    ASSERT_EQ(call(R"({"id":6,"call":"session.login","args":{"email":"ana@example.com","password":"s3nha"}})")["ok"], true);
    EXPECT_TRUE(screenSaver->waitHeld(1, 60));
    // TearDown ends the program while it plays.
}

TEST_F(ServePlayerSyncing, APlaylistAddedOnTheServiceReachesThePlayerWithoutALogin) {
    call(R"({"id":1,"call":"view.ready"})");
    ASSERT_TRUE(login());
    const auto playlistCount = [](std::size_t n) {
        return [n](const Json& push) { return push.value("topic", "") == "playlists" && push["state"]["playlists"].size() == n; };
    };
    ASSERT_TRUE(watch(playlistCount(2)));

    Json catalogue = demo::test::tinyCatalogue();
    catalogue["customers"][0]["playlists"].push_back("p3");
    catalogue["playlists"].push_back({{"id", "p3"}, {"name", "Nova"}, {"updated_at", "u3"}, {"items", {{{"type", 1}, {"item_id", "t1"}}}}});
    control("POST", "/_control/catalogue", catalogue);
    const int before = requestsFor("/customer-preferences/customer/c1");
    EXPECT_TRUE(watch(playlistCount(3), std::chrono::seconds(20)));
    EXPECT_GT(requestsFor("/customer-preferences/customer/c1"), before);
    // No second login was needed, and the session stayed online.
    EXPECT_EQ(requestsFor("/customer/login"), 1);
    EXPECT_EQ(call(R"({"id":3,"call":"view.snapshot"})")["ok"]["session"]["offline"], false);
}
