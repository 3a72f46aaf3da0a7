// The view bridge: argument checks, the session's calls and pushes over real
// HTTP to a scripted service, and the player engine behind the bridge on
// virtual time with fake decks and a scripted player backend.
#include "bridge/player_topics.hpp"
#include "bridge/view_bridge.hpp"

#include "fake_backend.hpp"
#include "fakes/fake_deck.hpp"
#include "fakes/scripted_backend.hpp"
#include "net/http_client.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>

using namespace lumora;
using namespace lumora::bridge;
using fakes::FakeDeck;
using fakes::FakeMedia;
using fakes::ScriptedBackend;

namespace {

// {"sub":"c1"} and {"sub":"c2"}
const std::string kToken = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJjMSJ9.c2ln";
const std::string kOtherToken = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJjMiJ9.c2ln";
// The customer record for c1, both stored by restore() and served by the scripted login routes.
const char* kCustomer = R"({"id":"c1","name":"Café Central","logo":""})";

// The state each topic holds while no engine exists. Tests compare these whole after a logout or a
// lapse, so a member added to a topic must be added here too.
const Json kIdlePlayer = Json::parse(R"({"engineState":"idle","engineError":null,"isPlaying":false,"isLoading":false,
    "isPlayingEvent":false,"currentTrack":null,"currentKey":null,"musicVolume":0.8,"isMuted":false,"shuffle":false,
    "queueDialogOpen":false,"selectedPlaylistId":null,"downloadProgress":null,"fromCache":false,"missingFiles":0})");
const Json kIdlePosition = Json::parse(R"({"position":0.0,"duration":0.0})");
const Json kIdlePlaylists = Json::parse(R"({"playlists":[]})");
const Json kIdleQueue = Json::parse(R"({"playlistId":null,"entries":[]})");

// Parses the answer into a shared slot. The coroutine holds its own copy of the pointer, so the
// slot lives until the answer is written even if the caller drops it.
Task<void> answerInto(ViewBridge& bridge, std::string request, std::shared_ptr<std::optional<Json>> out) {
    *out = Json::parse(co_await bridge.answer(std::move(request)));
}

// Refuses the token after the service answered the engine's request for one
// playlist, as the API client does: the session drops while that request is
// still on the engine's stack.
class RefusingBackend final : public playback::PlayerBackend {
public:
    RefusingBackend(ScriptedBackend& inner, service::ApiClient& api, std::string refused)
        : inner_(inner), api_(api), refused_(std::move(refused)) {}

    // Awaits the inner answer before refusing, so the refusal comes after the service answered,
    // while the engine is still inside its own request.
    Task<service::Json> playlistItems(std::string id) override {
        const bool refuse = id == refused_;
        service::Json items = co_await inner_.playlistItems(std::move(id));
        if (refuse) {
            // Emitting unauthorized ends the session and, through the bridge, the engine that is
            // awaiting this very call.
            api_.unauthorized().emit();
            throw service::ApiError("Request failed with status code 401", 401);
        }
        co_return items;
    }
    // The other requests pass through to the scripted backend unchanged.
    Task<service::Metadata> metadata(std::string id) override { return inner_.metadata(std::move(id)); }
    Task<std::string> downloadUrl(std::string id) override { return inner_.downloadUrl(std::move(id)); }
    Task<std::string> downloadTrack(std::string url, std::string id, std::string folder) override {
        return inner_.downloadTrack(std::move(url), std::move(id), std::move(folder));
    }
    Task<service::Json> createCalling(std::string text) override { return inner_.createCalling(std::move(text)); }

private:
    ScriptedBackend& inner_;
    service::ApiClient& api_;
    std::string refused_;
};

// The sound outputs as the device output offers them, by name.
struct FakeOutputs : audio::OutputChoice {
    // The outputs offered now; a test shrinks this list to act as an unplugged device.
    std::vector<std::string> present = {"Alto-falantes", "Placa USB"};
    std::string chosen;
    bool missing = false;
    std::vector<std::string> outputs() override { return present; }
    // The empty name is the default output and is never missing; any other name absent from
    // present, such as a device that was unplugged, sets missing.
    void choose(const std::string& name) override {
        chosen = name;
        missing = !name.empty() && std::ranges::find(present, name) == present.end();
    }
    bool chosenMissing() const override { return missing; }
};

// Members are built in declaration order, so each is made after the members it takes (host after
// loop, pool and http; session after api, store, host and kept; bridge after session, players,
// keptSettings and outputs), and they are destroyed in reverse.
struct BridgeTest : ::testing::Test {
    test::FakeBackend backend;
    test::TempDir data;
    std::filesystem::path dir = data.path() / "app";  // the application-data directory
    std::filesystem::path stateFile = dir / "player-state.json";
    ManualLoop loop;
    WorkerPool pool{2};
    net::HttpClient http;
    // The host reads the data directory through this lambda.
    host::HostCommands host{loop, pool, http, [this] { return dir; }};
    service::LocalStore store{dir / "local_store.json"};
    // The API client talks to the fake HTTP service, so backend.on scripts its answers and
    // backend.requests() records them.
    service::ApiClient api{loop, http, backend.url(), store};
    service::KeptLogin kept{dir / "kept-login"};
    service::Session session{loop, api, store, host, kept};
    FakeMedia media;
    ScriptedBackend players{loop};
    // The backend that engines made by the factory use. It is read each time an engine is made, so
    // a test can point it at a RefusingBackend before restore().
    playback::PlayerBackend* engineBackend = &players;
    // Counts calls of the engine factory; a test that expects the same engine to go on checks that
    // this stays the same.
    int enginesMade = 0;
    // The autostart entry goes to a folder of the test's own.
    test::EnvGuard configHome{"XDG_CONFIG_HOME", (data.path() / "config").string()};
    std::filesystem::path autostartEntry = data.path() / "config" / "autostart" / "com.lumora.music.desktop";
    settings::Settings keptSettings{dir / "settings.json", settings::playerAutostart(), runningProgram()};
    FakeOutputs outputs;
    // Each engine's decks are FakeDecks on the manual loop that play the lengths in media. The
    // fixed Random(7) makes any shuffle repeat from run to run.
    ViewBridge bridge{loop, session, players, [this] {
                          ++enginesMade;
                          auto makeDeck = [this] { return std::make_unique<FakeDeck>(loop, media); };
                          return std::make_unique<playback::PlayerEngine>(loop, *engineBackend, makeDeck, playback::Random(7));
                      },
                      stateFile, SyncLoop::kDefaultIntervalMs, &keptSettings, &outputs};
    std::vector<Json> pushes;
    // Registers one view. Each push is parsed and kept in order, and the returned id is what
    // detach takes.
    int view = bridge.attach([this](const std::string& m) { pushes.push_back(Json::parse(m)); });
    // Owns the coroutines that start() spawns. It is declared after bridge, so it is destroyed
    // first.
    TaskScope calls;
    int handlerRuns = 0;

    // test.echo has three required arguments and one optional one. It returns what passed the
    // checks, and handlerRuns shows whether a handler was ever reached.
    BridgeTest() {
        bridge.actions().add("test.echo",
                             {{"s", ArgType::String}, {"n", ArgType::Number}, {"b", ArgType::Boolean},
                              {"o", ArgType::String, ArgUse::Optional}},
                             [this](const Json& args) -> Task<Json> {
                                 ++handlerRuns;
                                 co_return args;
                             });
        // Two playlists of single tracks: Rock (30 s, 40 s) and Jazz (20 s).
        addPlaylist("p1", "Rock", {30, 40});
        addPlaylist("p2", "Jazz", {20});
    }

    // The track ids are the playlist id, "t" and the index, so p1 gets p1t0 and p1t1. Each track
    // gets a media file of its length under the playlist's name, and its items for the scripted
    // backend to serve.
    void addPlaylist(const std::string& id, const std::string& name, const std::vector<double>& lengths) {
        Json items = Json::array();
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            const std::string track = id + "t" + std::to_string(i);
            items.push_back({{"type", 1}, {"item_id", track}, {"playlist_id", id}, {"title", "T " + track},
                             {"artist", "A"}, {"duration", lengths[i]}});
            media.add(ScriptedBackend::pathOf(name, track), lengths[i]);
        }
        players.items[id] = items;
    }
    // secondName lets a test rename p2 so the preferences count as changed. music_volume 50 shows
    // up as musicVolume 0.5 on the player topic.
    static Json preferences(const std::string& secondName = "Jazz") {
        return {{"playlists",
                 {{{"id", "p1"}, {"name", "Rock"}, {"updated_at", "u"}}, {{"id", "p2"}, {"name", secondName}, {"updated_at", "u"}}}},
                {"events", Json::array()},
                {"events_settings", Json::array()},
                {"player_configurations", {{"music_volume", 50}, {"event_volume", 40}, {"cross_fade", 0}}}};
    }

    // A session restored from the local store, as a page start would find it.
    void restore(const Json& prefs = preferences()) {
        // Writes the token, customer and preferences a previous run would have left, then restores
        // from them. runUntilIdle lets the bridge react, for example by making an engine.
        store.set(service::kTokenKey, kToken);
        store.set(service::kCustomerKey, kCustomer);
        store.set(service::kPreferencesKey, prefs.dump());
        session.restore();
        loop.runUntilIdle();
    }
    // A login through the bridge with the box ticked, the first track playing.
    void keptPlaying() {
        // The three routes a login needs: the token, the customer and the preferences.
        backend.on("POST /customer/login", 200, R"({"data":")" + kToken + R"("})");
        backend.on("GET /customer/c1", 200, std::string(R"({"data":)") + kCustomer + "}");
        backend.on("GET /customer-preferences/customer/c1", 200, Json{{"result", true}, {"data", preferences()}}.dump());
        // keep:true is what makes the session Kept rather than in-memory only.
        ASSERT_EQ(call(R"({"id":1,"call":"session.login","args":{"email":"a@b.c","password":"pw","keep":true}})")["ok"], true);
        ASSERT_EQ(session.state().mode, service::SessionMode::Kept);
        // One virtual second lets the engine load its playlists and start the first track.
        loop.advance(1000);
        ASSERT_EQ(lastOf("player")["isPlaying"], true);
    }
    // The manual loop's wall clock in epoch ms, the scale that markSynced takes.
    std::int64_t wallMs() const { return epochMs(loop.clock().wallNow()); }
    // Restored, loaded, and the first track playing.
    void playing() {
        restore();
        loop.advance(1000);
        ASSERT_EQ(lastOf("player")["isPlaying"], true);
    }

    // Spawns the call without waiting. The slot stays empty until the answer comes, so a test can
    // watch a call that is still pending.
    std::shared_ptr<std::optional<Json>> start(const std::string& request) {
        auto answer = std::make_shared<std::optional<Json>>();
        calls.spawn(answerInto(bridge, request, answer));
        return answer;
    }
    // Waits for the answer, then runs the loop until idle, so the pushes the call causes are all
    // in pushes. If no answer came, the result is a null Json.
    Json call(const std::string& request) {
        auto answer = start(request);
        EXPECT_TRUE(loop.waitUntil([&] { return answer->has_value(); }, 20000)) << request;
        loop.runUntilIdle();
        return answer->value_or(Json());
    }

    // The states pushed for one topic, oldest first.
    std::vector<Json> pushesOf(const std::string& topic) const {
        std::vector<Json> out;
        for (const Json& p : pushes)
            if (p["topic"] == topic) out.push_back(p["state"]);
        return out;
    }
    // A null Json when nothing was pushed for the topic.
    Json lastOf(const std::string& topic) const {
        const auto all = pushesOf(topic);
        return all.empty() ? Json() : all.back();
    }
    // The playing state as the next start of customer c1 would find it.
    std::optional<playback::PlayingState> saved() const {
        // Read as customer c1 at the loop's current wall time.
        return playback::readPlayingState(stateFile, "c1", loop.clock().wallNow());
    }
    // The loop's virtual time in ms, the scale of PlayingState::savedAtMs.
    std::int64_t nowMs() const { return loop.nowMs(); }
};

} // namespace

// Every case fails the argument checks, so neither a handler nor the fake service is reached.
TEST_F(BridgeTest, RefusesMalformedCallsBeforeAnyCoreCodeRuns) {
    const struct {
        std::string request, error;
    } cases[] = {
        {R"({"id":1,"call":"test.nope","args":{}})", "unknown call test.nope"},
        {R"({"id":2,"call":"test.echo","args":[]})", "args must be an object"},
        {R"({"id":3,"call":"test.echo","args":{"n":1,"b":true}})", "missing argument s"},
        {R"({"id":4,"call":"test.echo","args":{"s":1,"n":1,"b":true}})", "argument s must be a string"},
        {R"({"id":5,"call":"test.echo","args":{"s":"x","n":"1","b":true}})", "argument n must be a number"},
        {R"({"id":6,"call":"test.echo","args":{"s":"x","n":1,"b":"true"}})", "argument b must be a boolean"},
        {R"({"id":7,"args":{}})", "a request needs a call name"},
        {R"({"id":8,"call":7})", "a request needs a call name"},
        {R"([1,2])", "a request must be a JSON object"},
        {R"(not json)", "a request must be a JSON object"},
        {R"({"id":9,"call":"session.login","args":{"email":"a@b.c"}})", "missing argument password"},
        {R"({"id":10,"call":"session.login","args":{"email":"a@b.c","password":123}})", "argument password must be a string"},
        {R"({"id":11,"call":"session.login","args":{"email":"a@b.c","password":"x","keep":"yes"}})", "argument keep must be a boolean"},
        {R"({"id":12,"call":"session.login","args":{"email":"a@b.c","password":"x","keep":null}})", "argument keep must be a boolean"},
        {R"({"id":13,"call":"test.echo","args":{"s":"x","n":1,"b":true,"o":1}})", "argument o must be a string"},
    };
    for (const auto& c : cases) {
        const Json answer = call(c.request);
        EXPECT_EQ(answer.value("error", ""), c.error) << c.request;
        EXPECT_FALSE(answer.contains("ok")) << c.request;
    }
    // No handler ran and no HTTP request went out, not even for the session.login cases, whose
    // checks precede the login itself.
    EXPECT_EQ(handlerRuns, 0);
    EXPECT_TRUE(backend.requests().empty());
    // Arguments not declared pass through unchanged, and 1.5 is accepted as a number.
    EXPECT_EQ(call(R"({"id":14,"call":"test.echo","args":{"s":"x","n":1.5,"b":false,"extra":[]}})"),
              Json::parse(R"({"id":14,"ok":{"s":"x","n":1.5,"b":false,"extra":[]}})"));
    EXPECT_EQ(call(R"({"id":15,"call":"test.echo","args":{"s":"x","n":1,"b":true,"o":"given"}})")["ok"]["o"], "given");
}

// A login's pushes go to attached views and never carry the token or the password; a page start
// without keep ends the session.
TEST_F(BridgeTest, ALoginThroughTheBridgePushesStateAndNavigationButNeverTheToken) {
    backend.on("POST /customer/login", 200, R"({"data":")" + kToken + R"("})");
    backend.on("GET /customer/c1", 200, R"({"data":{"id":"c1","name":"Café Central","logo":"http://x/l.png"}})");
    backend.on("GET /customer-preferences/customer/c1", 200, R"({"result":true,"data":{}})");

    // Before the login, the session part of the snapshot is the logged-out state.
    const Json ready = call(R"({"id":1,"call":"view.ready"})");
    EXPECT_EQ(ready["ok"]["session"], Json::parse(
        R"({"isAuthenticated":false,"loading":false,"error":null,"customer":null,"hasPreferences":false,"offline":false})"));
    pushes.clear();

    EXPECT_EQ(call(R"({"id":2,"call":"session.login","args":{"email":"a@b.c","password":"pw-123456"}})"),
              Json::parse(R"({"id":2,"ok":true})"));
    // The first push is the loading state; the one before last carries the customer, and the
    // navigation to /player comes last.
    ASSERT_GE(pushes.size(), 3u);
    EXPECT_EQ(pushes.front(), Json::parse(R"({"topic":"session","state":{"isAuthenticated":false,"loading":true,"error":null,"customer":null,"hasPreferences":false,"offline":false}})"));
    EXPECT_EQ(pushes[pushes.size() - 2]["state"]["customer"]["name"], "Café Central");
    EXPECT_EQ(pushes.back(), Json::parse(R"({"topic":"navigate","state":{"path":"/player"}})"));
    // Each push is searched as text, so neither secret appears in any member.
    for (const Json& p : pushes) {
        EXPECT_EQ(p.dump().find(kToken), std::string::npos);
        EXPECT_EQ(p.dump().find("pw-123456"), std::string::npos);
    }

    // A page that starts again needs a fresh login.
    call(R"({"id":3,"call":"view.ready"})");
    // view.ready, as a page start, ended the login that was not kept and removed its token from
    // the store.
    EXPECT_FALSE(session.state().isAuthenticated());
    EXPECT_FALSE(store.get(service::kTokenKey));

    // A refused token later reloads every view at "/".
    store.set(service::kTokenKey, kToken);
    // With a token stored, a 401 for the customer makes the API client refuse the token; the login
    // answers false and every view is sent to "/".
    backend.on("GET /customer/c1", 401, "{}");
    pushes.clear();
    EXPECT_EQ(call(R"({"id":4,"call":"session.login","args":{"email":"a@b.c","password":"x"}})")["ok"], false);
    EXPECT_EQ(pushes.back(), Json::parse(R"({"topic":"reload","state":{"path":"/"}})"));

    // A detached view gets nothing, even from a logout that changes the session.
    bridge.detach(view);
    pushes.clear();
    call(R"({"id":5,"call":"session.logout"})");
    EXPECT_TRUE(pushes.empty());
}

TEST_F(BridgeTest, TheSessionLivesInMemoryWhenTheDataDirectoryCannotBeWritten) {
    // With dir a regular file, the store, the kept login and the state file all fail to write, so
    // the session must live in memory.
    test::writeFile(dir, "a file, not a folder");  // no folder can be made there, even by root
    backend.on("POST /customer/login", 200, R"({"data":")" + kToken + R"("})");
    backend.on("GET /customer/c1", 200, std::string(R"({"data":)") + kCustomer + "}");
    backend.on("GET /customer-preferences/customer/c1", 200, Json{{"result", true}, {"data", preferences()}}.dump());
    const std::string login = R"({"id":2,"call":"session.login","args":{"email":"a@b.c","password":"pw"}})";
    call(R"({"id":1,"call":"view.ready"})");

    // The login succeeds and the player gets its data.
    EXPECT_EQ(call(login)["ok"], true) << lastOf("session");
    EXPECT_EQ(lastOf("session")["isAuthenticated"], true);
    EXPECT_EQ(lastOf("navigate"), Json::parse(R"({"path":"/player"})"));
    // One second lets the engine load and start playing.
    loop.advance(1000);
    EXPECT_EQ(enginesMade, 1);
    EXPECT_EQ(lastOf("playlists"), Json::parse(R"({"playlists":[{"id":"p1","name":"Rock"},{"id":"p2","name":"Jazz"}]})"));
    EXPECT_EQ(lastOf("player")["isPlaying"], true);

    // A refused token reloads every view and ends the player.
    backend.on("GET /customer/c1", 401, "{}");
    // A 401 for the customer fetch refuses the token: views reload, the session ends and the
    // engine with it.
    EXPECT_EQ(call(login)["ok"], false);
    EXPECT_EQ(lastOf("reload"), Json::parse(R"({"path":"/"})"));
    EXPECT_EQ(lastOf("session")["isAuthenticated"], false);
    EXPECT_EQ(bridge.engine(), nullptr);

    // Logged in again, a logout ends the session.
    backend.on("GET /customer/c1", 200, std::string(R"({"data":)") + kCustomer + "}");
    // The same login works again on the same unwritable directory.
    EXPECT_EQ(call(login)["ok"], true);
    EXPECT_NE(bridge.engine(), nullptr);
    EXPECT_EQ(call(R"({"id":3,"call":"session.logout"})")["ok"], nullptr);
    EXPECT_EQ(lastOf("session")["isAuthenticated"], false);
    EXPECT_EQ(lastOf("navigate"), Json::parse(R"({"path":"/login"})"));
    EXPECT_EQ(bridge.engine(), nullptr);
    EXPECT_FALSE(store.get(service::kTokenKey));
    // Nothing replaced the file at dir.
    EXPECT_TRUE(std::filesystem::is_regular_file(dir));
}

TEST_F(BridgeTest, PlayerCallsWithWrongArgumentsAreRefusedBeforeTheEngineHearsOfThem) {
    playing();
    // The number of calling requests so far, so the end of the test can show no refused call
    // reached the service.
    const int announced = players.count("calling");
    pushes.clear();
    const struct {
        std::string request, error;
    } cases[] = {
        {R"({"id":1,"call":"player.seek","args":{}})", "missing argument seconds"},
        {R"({"id":2,"call":"player.seek","args":{"seconds":"12"}})", "argument seconds must be a number"},
        {R"({"id":3,"call":"player.seek","args":{"seconds":true}})", "argument seconds must be a number"},
        {R"({"id":4,"call":"player.seek","args":{"seconds":1e999}})", "a request must be a JSON object"},
        {R"({"id":5,"call":"player.setMusicVolume","args":{"level":null}})", "argument level must be a number"},
        {R"({"id":6,"call":"player.setMusicVolume","args":{"volume":0.5}})", "missing argument level"},
        {R"({"id":7,"call":"player.selectPlaylist","args":{}})", "missing argument playlistId"},
        {R"({"id":8,"call":"player.selectPlaylist","args":{"playlistId":2}})", "argument playlistId must be a string or null"},
        {R"({"id":9,"call":"player.selectPlaylist","args":{"playlistId":["p1"]}})", "argument playlistId must be a string or null"},
        {R"({"id":10,"call":"player.playPlaylist","args":{"playlistId":null}})", "argument playlistId must be a string"},
        {R"({"id":11,"call":"player.playPlaylist","args":{}})", "missing argument playlistId"},
        {R"({"id":12,"call":"calling.announce","args":{}})", "missing argument text"},
        {R"({"id":13,"call":"calling.announce","args":{"text":null}})", "argument text must be a string"},
        {R"({"id":14,"call":"player.togglePlay","args":[]})", "args must be an object"},
        {R"({"id":15,"call":"player.stop","args":{}})", "unknown call player.stop"},
    };
    // Each refused call answers only an error; the ok member is absent, not null.
    for (const auto& c : cases) {
        const Json answer = call(c.request);
        EXPECT_EQ(answer.value("error", ""), c.error) << c.request;
        EXPECT_FALSE(answer.contains("ok")) << c.request;
    }
    // Numbers that JSON text cannot carry are refused all the same.
    for (const double v : {NAN, INFINITY, -INFINITY})
        EXPECT_THROW(bridge.actions().check("player.seek", {{"seconds", v}}), CallRefused) << v;
    // An identifier the preferences do not hold is no error: the call does nothing.
    EXPECT_EQ(call(R"({"id":16,"call":"player.playPlaylist","args":{"playlistId":"p9"}})"),
              Json::parse(R"({"id":16,"ok":null})"));

    // None of the calls changed any topic: the refused ones never reached the engine, and p9
    // matched no playlist.
    EXPECT_TRUE(pushes.empty()) << pushes.front();
    EXPECT_EQ(players.count("calling"), announced);
}

// Each player call answers null; its effect shows only in the player, queue and position pushes
// that follow.
TEST_F(BridgeTest, PlayerCallsOperateTheEngineAndAnswerNull) {
    playing();
    EXPECT_EQ(lastOf("player")["currentTrack"]["id"], "p1t0");
    // The music_volume of 50 in preferences().
    EXPECT_EQ(lastOf("player")["musicVolume"], 0.5);

    const auto run = [&](const std::string& name, const std::string& args = "{}") {
        const Json answer = call(R"({"id":1,"call":")" + name + R"(","args":)" + args + "}");
        EXPECT_EQ(answer, Json::parse(R"({"id":1,"ok":null})")) << name;
        return lastOf("player");
    };
    // A level above 1 is held at 1.0.
    EXPECT_EQ(run("player.setMusicVolume", R"({"level":1.5})")["musicVolume"], 1.0);
    EXPECT_EQ(run("player.setMusicVolume", R"({"level":0.25})")["musicVolume"], 0.25);
    EXPECT_EQ(run("player.toggleMute")["isMuted"], true);
    EXPECT_EQ(run("player.toggleMute")["isMuted"], false);
    EXPECT_EQ(run("player.toggleShuffle")["shuffle"], true);
    EXPECT_EQ(run("player.togglePlay")["isPlaying"], false);
    EXPECT_EQ(run("player.togglePlay")["isPlaying"], true);

    // Selecting p2 shows its queue of one track without changing what plays.
    EXPECT_EQ(run("player.selectPlaylist", R"({"playlistId":"p2"})")["selectedPlaylistId"], "p2");
    EXPECT_EQ(lastOf("queue")["playlistId"], "p2");
    ASSERT_EQ(lastOf("queue")["entries"].size(), 1u);
    EXPECT_EQ(lastOf("queue")["entries"][0]["track"]["id"], "p2t0");
    EXPECT_EQ(run("player.selectPlaylist", R"({"playlistId":null})")["selectedPlaylistId"], nullptr);
    EXPECT_EQ(lastOf("queue"), kIdleQueue);

    // The dialog opens on the playlist that holds the current entry.
    const Json opened = run("player.openQueueDialog");
    EXPECT_EQ(opened["queueDialogOpen"], true);
    EXPECT_EQ(opened["selectedPlaylistId"], "p1");
    EXPECT_EQ(lastOf("queue")["entries"].size(), 2u);
    EXPECT_EQ(run("player.closeQueueDialog")["queueDialogOpen"], false);

    // After 250 ms of play the position is within 0.3 of 12.5; the duration is p1t0's 30 s.
    run("player.seek", R"({"seconds":12.5})");
    loop.advance(250);
    EXPECT_NEAR(lastOf("position")["position"].get<double>(), 12.5, 0.3);
    EXPECT_EQ(lastOf("position")["duration"], 30.0);

    // Each change of track needs a second of virtual time before the player topic shows it.
    run("player.skip");
    loop.advance(1000);
    EXPECT_EQ(lastOf("player")["currentTrack"]["id"], "p1t1");
    run("player.back");
    loop.advance(1000);
    EXPECT_EQ(lastOf("player")["currentTrack"]["id"], "p1t0");

    // Playing p2 also selects it, and its first queue row carries the key of the entry that plays.
    run("player.playPlaylist", R"({"playlistId":"p2"})");
    loop.advance(1000);
    EXPECT_EQ(lastOf("player")["currentTrack"]["id"], "p2t0");
    EXPECT_EQ(lastOf("player")["selectedPlaylistId"], "p2");
    EXPECT_EQ(lastOf("queue")["entries"][0]["key"], lastOf("player")["currentKey"]);
}

TEST_F(BridgeTest, LoggedOutThePlayerCallsDoNothingAndNoCallingCanBeMade) {
    // Without an engine each player call answers null and does nothing.
    for (const char* request : {
             R"({"id":1,"call":"player.togglePlay"})",
             R"({"id":1,"call":"player.skip"})",
             R"({"id":1,"call":"player.back"})",
             R"({"id":1,"call":"player.seek","args":{"seconds":3}})",
             R"({"id":1,"call":"player.setMusicVolume","args":{"level":0.3}})",
             R"({"id":1,"call":"player.toggleMute"})",
             R"({"id":1,"call":"player.toggleShuffle"})",
             R"({"id":1,"call":"player.selectPlaylist","args":{"playlistId":"p1"}})",
             R"({"id":1,"call":"player.playPlaylist","args":{"playlistId":"p1"}})",
             R"({"id":1,"call":"player.openQueueDialog"})",
             R"({"id":1,"call":"player.closeQueueDialog"})",
         })
        EXPECT_EQ(call(request), Json::parse(R"({"id":1,"ok":null})")) << request;
    // With no session the calling fails with the message the view shows.
    EXPECT_EQ(call(R"({"id":2,"call":"calling.announce","args":{"text":"Atenção"}})"),
              Json::parse(R"({"id":2,"error":"Erro ao criar chamada"})"));
    // No push, no engine and no request to the scripted player backend.
    EXPECT_TRUE(pushes.empty());
    EXPECT_EQ(enginesMade, 0);
    EXPECT_TRUE(players.calls.empty());
}

TEST_F(BridgeTest, TheEngineLivesWhileTheSessionIsAuthenticatedWithPreferences) {
    // restore() alone makes the engine: the session is authenticated and has preferences.
    restore();
    EXPECT_EQ(enginesMade, 1);
    ASSERT_NE(bridge.engine(), nullptr);
    EXPECT_EQ(lastOf("player")["engineState"], "ready");
    EXPECT_EQ(lastOf("playlists"), Json::parse(R"({"playlists":[{"id":"p1","name":"Rock"},{"id":"p2","name":"Jazz"}]})"));
    EXPECT_EQ(lastOf("queue")["playlistId"], "p1");

    // The same preferences again reach nobody; changed ones reach the same engine.
    pushes.clear();
    // The number of item requests so far, to count only the fetches the rename causes.
    const int requests = players.count("items");
    restore();
    EXPECT_TRUE(pushesOf("playlists").empty());
    restore(preferences("Blues"));
    EXPECT_EQ(enginesMade, 1);
    EXPECT_EQ(lastOf("playlists")["playlists"][1]["name"], "Blues");
    // A loaded engine fetches only what changed: the renamed playlist, whose folder is another.
    loop.advance(1000);
    // Exactly one more items request, for p2. Its folder follows the playlist's name, so "Blues"
    // is fetched again, which makes two requests for p2 in all.
    EXPECT_EQ(players.count("items"), requests + 1);
    EXPECT_EQ(players.count("items p2"), 2);

    // Logout ends it: every topic returns to its idle state at once.
    pushes.clear();
    // The logout answers null and replaces every topic with its idle state in the same turn.
    EXPECT_EQ(call(R"({"id":1,"call":"session.logout"})")["ok"], nullptr);
    EXPECT_EQ(bridge.engine(), nullptr);
    EXPECT_EQ(lastOf("player"), kIdlePlayer);
    EXPECT_EQ(lastOf("position"), kIdlePosition);
    EXPECT_EQ(lastOf("playlists"), kIdlePlaylists);
    EXPECT_EQ(lastOf("queue"), kIdleQueue);

    // A session without preferences has no engine.
    store.set(service::kTokenKey, kToken);
    // A token and customer without preferences: authenticated, but no engine.
    store.set(service::kCustomerKey, kCustomer);
    session.restore();
    EXPECT_TRUE(session.state().isAuthenticated());
    EXPECT_EQ(bridge.engine(), nullptr);

    // A login with preferences makes one; another customer's login makes another.
    backend.on("POST /customer/login", 200, R"({"data":")" + kToken + R"("})");
    // A fresh login fetches preferences, so it makes the second engine.
    backend.on("GET /customer/c1", 200, kCustomer);
    backend.on("GET /customer-preferences/customer/c1", 200, Json{{"result", true}, {"data", preferences()}}.dump());
    EXPECT_EQ(call(R"({"id":2,"call":"session.login","args":{"email":"a@b.c","password":"pw"}})")["ok"], true);
    EXPECT_EQ(enginesMade, 2);
    EXPECT_EQ(lastOf("player")["engineState"], "ready");

    // Another customer's login makes a third engine, even though one was already running.
    backend.on("POST /customer/login", 200, R"({"data":")" + kOtherToken + R"("})");
    backend.on("GET /customer/c2", 200, R"({"data":{"id":"c2","name":"Bar","logo":""}})");
    backend.on("GET /customer-preferences/customer/c2", 200, Json{{"result", true}, {"data", preferences()}}.dump());
    EXPECT_EQ(call(R"({"id":3,"call":"session.login","args":{"email":"b@b.c","password":"pw"}})")["ok"], true);
    EXPECT_EQ(enginesMade, 3);
    EXPECT_NE(bridge.engine(), nullptr);
}

TEST_F(BridgeTest, ARefusedTokenEndsTheEngineEvenFromInsideItsOwnRequest) {
    // Refuses the token when the engine asks for p2's items.
    RefusingBackend refusing(players, api, "p2");
    engineBackend = &refusing;
    // Answers take 100 ms and downloads 5 s, so the refusal comes while every download is still
    // running.
    players.delayMs = 100;
    players.downloadMs = 5000;
    std::vector<std::string> reloads;
    // Counts the session's reload signal, separately from the reload topic pushed to the views.
    const auto onReload = session.reload().connect([&] { reloads.push_back("reload"); });
    restore();
    ASSERT_NE(bridge.engine(), nullptr);
    EXPECT_EQ(lastOf("player")["engineState"], "loading");

    // In 100 ms the answers arrive: p1's succeeds, p2's refuses the token from within the engine's
    // own request.
    loop.advance(100);  // the answers arrive; the one for p2 refuses the token
    // One reload, even though the refusal came from the engine's own request.
    EXPECT_EQ(reloads.size(), 1u);
    EXPECT_EQ(lastOf("reload"), Json::parse(R"({"path":"/"})"));
    EXPECT_FALSE(session.state().isAuthenticated());
    EXPECT_EQ(bridge.engine(), nullptr);
    EXPECT_EQ(lastOf("player"), kIdlePlayer);
    EXPECT_EQ(lastOf("playlists"), kIdlePlaylists);

    // The engine is gone for good: its downloads end without effect.
    pushes.clear();
    // Ten more seconds let the downloads finish with no engine left; nothing is pushed.
    loop.advance(10000);
    EXPECT_TRUE(pushes.empty()) << pushes.front();
}

TEST_F(BridgeTest, APlayingEngineSyncsThePreferencesAndTheSessionTopicSaysWhenTheServiceCannotBeReached) {
    const std::string route = "GET /customer-preferences/customer/c1";
    // Counts the requests to the preferences route, one for each sync attempt.
    auto syncs = [&] {
        const auto paths = backend.paths();
        return std::count(paths.begin(), paths.end(), route);
    };
    // restore() fetches nothing from the service, so syncs() starts at 0.
    playing();  // one second after the engine began
    // From now on the service answers 503 to a sync.
    backend.on(route, 503, "{}");
    // With the second playing() already spent, this brings the loop to 899,000 ms, one second
    // short of the 900,000 ms interval.
    loop.advance(898'000);
    EXPECT_EQ(syncs(), 0);
    // The interval is reached; the first sync fails and the session topic turns offline.
    loop.advance(1000);  // one interval (15 minutes) after it began
    ASSERT_TRUE(loop.waitUntil([&] { return lastOf("session")["offline"] == true; }));
    EXPECT_EQ(syncs(), 1);

    // Tried again 30 s later, when the service answers with a third playlist.
    Json fresh = preferences();
    // A third playlist p3 in the fresh preferences, with a track of 25 s so its deck can play.
    fresh["playlists"].push_back({{"id", "p3"}, {"name", "Nova"}, {"updated_at", "u"}});
    addPlaylist("p3", "Nova", {25});
    backend.on(route, 200, Json{{"result", true}, {"data", fresh}}.dump());
    // 29 s after the failure there is still no retry.
    loop.advance(29'000);
    EXPECT_EQ(syncs(), 1);
    // At 30 s the retry succeeds and offline goes back to false.
    loop.advance(1000);
    ASSERT_TRUE(loop.waitUntil([&] { return lastOf("session")["offline"] == false; }));
    EXPECT_EQ(syncs(), 2);
    // The session and the playlists topic take p3; the same engine goes on playing.
    EXPECT_EQ(session.state().preferences->playlists.size(), 3u);
    EXPECT_EQ(lastOf("playlists")["playlists"].size(), 3u);
    EXPECT_EQ(lastOf("player")["isPlaying"], true);
    EXPECT_EQ(enginesMade, 1);

    // Logged out, nothing syncs any more.
    EXPECT_EQ(call(R"({"id":1,"call":"session.logout"})")["ok"], nullptr);
    // An hour after the logout, with all timers run, no further sync has happened.
    loop.advance(3'600'000);
    loop.runUntilIdle();
    EXPECT_EQ(syncs(), 2);
}

TEST_F(BridgeTest, TopicsArePushedOnlyWhenTheirStateChangedAndThePositionTravelsAlone) {
    // The queue holds p1's two tracks, 30 s and 40 s long.
    playing();
    const Json queue = lastOf("queue");
    ASSERT_EQ(queue["entries"].size(), 2u);
    pushes.clear();

    // Sixty seconds pass the end of the 30 s first track.
    loop.advance(60000);  // into the second track

    // Averaged over the 60 s, less than 1 KB of pushes a second.
    std::size_t bytes = 0;
    for (const Json& p : pushes) bytes += p.dump().size();
    EXPECT_LT(bytes / 60, 1024u);
    EXPECT_TRUE(pushesOf("queue").empty());
    EXPECT_TRUE(pushesOf("playlists").empty());
    // No topic was pushed twice in a row with the same state.
    for (const char* topic : {"player", "position"}) {
        const auto states = pushesOf(topic);
        for (std::size_t i = 1; i < states.size(); ++i) EXPECT_NE(states[i], states[i - 1]) << topic << " " << i;
    }
    // About four a second, and a few more where the track changes.
    const auto positions = pushesOf("position");
    // Four a second over 60 s is 240; the bounds leave room for the extra pushes at the change of
    // track.
    EXPECT_GE(positions.size(), 200u);
    EXPECT_LE(positions.size(), 250u);
    for (const Json& p : positions) {
        // A position push holds just position and duration, nothing else.
        EXPECT_EQ(p.size(), 2u);
        EXPECT_TRUE(p["position"].is_number() && p["duration"].is_number());
    }

    // The current entry is named by the key its queue row carries.
    const Json player = lastOf("player");
    EXPECT_EQ(player["currentTrack"]["id"], "p1t1");
    // currentKey matches the second queue row's key, and the two rows' keys differ.
    EXPECT_EQ(player["currentKey"], queue["entries"][1]["key"]);
    EXPECT_NE(queue["entries"][0]["key"], queue["entries"][1]["key"]);
}

// Whether anybody can see the views is the topic `window`. While nobody can,
// the position (four pushes a second) waits: a snapshot still has it, and the
// moment the window shows, the current one goes out.
TEST_F(BridgeTest, WhileTheWindowCannotBeSeenThePositionWaitsAndGoesOutTheMomentItShows) {
    playing();
    pushes.clear();
    // Hiding the window pushes only the window topic.
    bridge.setWindowVisible(false);
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0], Json::parse(R"({"topic":"window","state":{"visible":false}})"));
    // Ten seconds without a single position push.
    loop.advance(10000);
    EXPECT_TRUE(pushesOf("position").empty());
    // The snapshot still has the position: 1 s from playing() plus these 10 s is about 11.
    const Json hidden = call(R"({"id":1,"call":"view.snapshot"})")["ok"];
    EXPECT_EQ(hidden["window"], Json::parse(R"({"visible":false})"));
    EXPECT_NEAR(hidden["position"]["position"].get<double>(), 11, 0.3);

    pushes.clear();
    bridge.setWindowVisible(true);  // at once, without a turn of the loop
    // The window push comes first, then the position the views missed.
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_EQ(pushes[0], Json::parse(R"({"topic":"window","state":{"visible":true}})"));
    EXPECT_EQ(pushes[1]["topic"], "position");
    EXPECT_NEAR(pushes[1]["state"]["position"].get<double>(), 11, 0.3);
    loop.advance(1000);
    // The four pushes a second resume.
    EXPECT_GE(pushesOf("position").size(), 4u);
    bridge.setWindowVisible(true);  // no change, no push
    EXPECT_EQ(pushesOf("window").size(), 1u);
}

// Logged out nothing wakes the logic loop; paused, only the schedule's minute
// does (and the sync loop, every 15 minutes).
TEST_F(BridgeTest, LoggedOutOrPausedTheLoopSleeps) {
    // The number of times the loop woke over ms of virtual time.
    const auto wakeUpsOver = [this](std::int64_t ms) {
        const std::uint64_t before = loop.wakeUps();
        loop.advance(ms);
        return loop.wakeUps() - before;
    };
    // Logged out for an hour, the loop never woke.
    EXPECT_EQ(wakeUpsOver(60 * 60 * 1000), 0u) << "logged out";

    playing();
    call(R"({"id":1,"call":"player.togglePlay"})");
    loop.advance(1000);  // the playing state is saved 250 ms after the call
    ASSERT_EQ(lastOf("player")["isPlaying"], false);
    // Ten minutes paused leave only the minute of the schedule, at most ten wake-ups.
    EXPECT_LE(wakeUpsOver(10 * 60 * 1000), 10u) << "paused";

    call(R"({"id":2,"call":"session.logout"})");
    loop.advance(1000);
    // After a logout, no timer is left at all.
    EXPECT_EQ(wakeUpsOver(60 * 60 * 1000), 0u) << "after a logout";
}

TEST_F(BridgeTest, ViewReadyAnswersASnapshotOfEveryTopic) {
    // Before any login, every topic in the snapshot is idle.
    const Json before = call(R"({"id":1,"call":"view.ready"})")["ok"];
    EXPECT_EQ(before["player"], kIdlePlayer);
    EXPECT_EQ(before["position"], kIdlePosition);
    EXPECT_EQ(before["playlists"], kIdlePlaylists);
    EXPECT_EQ(before["queue"], kIdleQueue);

    // A page that starts while music plays ends that session: the snapshot is
    // idle and so is what the other views were told.
    playing();
    // view.ready while music plays ends the session that was not kept and the engine with it.
    const Json ready = call(R"({"id":2,"call":"view.ready"})")["ok"];
    std::set<std::string> keys;
    for (const auto& [key, value] : ready.items()) keys.insert(key);
    // The snapshot carries exactly these seven topics.
    EXPECT_EQ(keys, (std::set<std::string>{"session", "window", "player", "position", "playlists", "queue", "settings"}));
    EXPECT_EQ(ready["window"], Json::parse(R"({"visible":true})"));
    EXPECT_EQ(ready["session"]["isAuthenticated"], false);
    // What the snapshot reports equals what the other views were last told.
    for (const char* topic : {"player", "position", "playlists", "queue"}) EXPECT_EQ(ready[topic], lastOf(topic)) << topic;
    EXPECT_EQ(ready["player"], kIdlePlayer);
    EXPECT_EQ(bridge.engine(), nullptr);
}

TEST_F(BridgeTest, ViewSnapshotAnswersEveryTopicWithoutEndingTheSession) {
    // What a reconnecting view is sent: the state that plays, not a page start's fresh login.
    playing();
    // view.snapshot, unlike view.ready, leaves the session, the engine and the stored token as
    // they are.
    const Json snapshot = call(R"({"id":1,"call":"view.snapshot"})")["ok"];
    EXPECT_EQ(snapshot["session"], lastOf("session"));
    EXPECT_EQ(snapshot["session"]["isAuthenticated"], true);
    for (const char* topic : {"player", "position", "playlists", "queue"}) EXPECT_EQ(snapshot[topic], lastOf(topic)) << topic;
    EXPECT_EQ(snapshot["player"]["isPlaying"], true);
    EXPECT_NE(bridge.engine(), nullptr);
    EXPECT_TRUE(store.get(service::kTokenKey));
}

TEST_F(BridgeTest, AnAnnouncementAnswersOnceTheCallingIsQueuedOrFailsWithItsMessage) {
    playing();
    // The first calling's audio, 5 s long.
    media.add(ScriptedBackend::pathOf("calls", "call-1"), 5);
    // The text is trimmed before it reaches the service, so the spaces around it do not appear in
    // the calling.
    EXPECT_EQ(call(R"({"id":1,"call":"calling.announce","args":{"text":"  Atenção, cliente  "}})"),
              Json::parse(R"({"id":1,"ok":null})"));
    // The answer comes after the calling's download, the last request the scripted backend saw.
    EXPECT_EQ(players.calls.back(), "download calls/call-1");
    EXPECT_EQ(players.count("calling Atenção, cliente"), 1);
    // Half a second later the calling plays as an event.
    loop.advance(500);
    EXPECT_EQ(lastOf("player")["isPlayingEvent"], true);
    EXPECT_EQ(lastOf("player")["currentTrack"]["title"], "Chamada");
    // After its 5 s the event has ended and the music plays again.
    loop.advance(6000);
    EXPECT_EQ(lastOf("player")["isPlayingEvent"], false);

    // The callings' own message reaches the view unchanged.
    players.withoutUrl.insert("call-2");
    // The service gives call-2 no download URL; its message is the call's error.
    EXPECT_EQ(call(R"({"id":2,"call":"calling.announce","args":{"text":"Outra"}})"),
              Json::parse(R"({"id":2,"error":"URL de download não encontrada"})"));

    // An announcement still downloading when the session ends fails instead of hanging.
    players.downloadMs = 5000;
    // With downloads taking 5 s, this announcement is still pending 100 ms later.
    const auto pending = start(R"({"id":3,"call":"calling.announce","args":{"text":"Mais uma"}})");
    loop.advance(100);
    EXPECT_FALSE(pending->has_value());
    // The logout ends the pending announcement with the generic error rather than leaving it
    // unanswered.
    call(R"({"id":4,"call":"session.logout"})");
    loop.runUntilIdle();
    ASSERT_TRUE(pending->has_value());
    EXPECT_EQ(**pending, Json::parse(R"({"id":3,"error":"Erro ao criar chamada"})"));
    // The download still finishes later, with nothing left to use it.
    loop.advance(10000);
}

TEST_F(BridgeTest, TheSettingsDialogTurnsAutostartOnAndOffAndSeesTheEntryRemovedByHand) {
    // No autostart entry exists at first.
    EXPECT_EQ(call(R"({"id":1,"call":"view.snapshot"})")["ok"]["settings"]["autostart"], false);
    // A string for on is refused before anything is written.
    EXPECT_EQ(call(R"({"id":2,"call":"settings.setAutostart","args":{"on":"yes"}})")["error"],
              "argument on must be a boolean");
    EXPECT_FALSE(std::filesystem::exists(autostartEntry));

    // Turning it on writes the entry file and pushes the settings topic.
    EXPECT_EQ(call(R"({"id":3,"call":"settings.setAutostart","args":{"on":true}})"), Json::parse(R"({"id":3,"ok":null})"));
    EXPECT_TRUE(std::filesystem::exists(autostartEntry));
    EXPECT_EQ(lastOf("settings")["autostart"], true);
    EXPECT_EQ(call(R"({"id":4,"call":"view.snapshot"})")["ok"]["settings"]["autostart"], true);

    // Removed by hand: the dialog's next opening shows it off.
    std::filesystem::remove(autostartEntry);
    const auto before = pushesOf("settings").size();
    // Refresh reads the entry again and notices it was removed by hand.
    EXPECT_EQ(call(R"({"id":5,"call":"settings.refresh"})"), Json::parse(R"({"id":5,"ok":null})"));
    EXPECT_EQ(lastOf("settings")["autostart"], false);
    // A second refresh finds nothing changed and pushes nothing.
    call(R"({"id":6,"call":"settings.refresh"})");
    EXPECT_EQ(pushesOf("settings").size(), before + 1);  // pushed once, when it changed

    // On, then off, removes the entry.
    EXPECT_EQ(call(R"({"id":7,"call":"settings.setAutostart","args":{"on":true}})")["ok"], nullptr);
    EXPECT_EQ(call(R"({"id":8,"call":"settings.setAutostart","args":{"on":false}})")["ok"], nullptr);
    EXPECT_FALSE(std::filesystem::exists(autostartEntry));
    EXPECT_EQ(lastOf("settings")["autostart"], false);

    // An entry that cannot be written is the dialog's message; nothing changed.
    std::filesystem::remove_all(data.path() / "config");
    // A file where the config folder should be, so the entry cannot be written.
    test::writeFile(data.path() / "config", "a file where the folder should be");
    // The dialog's message comes back as the error, and autostart stays off in the snapshot.
    EXPECT_EQ(call(R"({"id":9,"call":"settings.setAutostart","args":{"on":true}})"),
              Json::parse(R"({"id":9,"error":"Não foi possível alterar o início com o computador"})"));
    EXPECT_EQ(call(R"({"id":10,"call":"view.snapshot"})")["ok"]["settings"]["autostart"], false);
}

TEST_F(BridgeTest, TheSettingsListTheOutputsAndKeepTheChoiceByName) {
    // Before any choice: the default output, named by the empty string, and both outputs offered.
    const Json none = Json::parse(R"({"autostart":false,"output":"","outputs":["Alto-falantes","Placa USB"],"outputMissing":false})");
    EXPECT_EQ(call(R"({"id":1,"call":"view.snapshot"})")["ok"]["settings"], none);

    // The choice reaches the device output and settings.json, and is pushed.
    EXPECT_EQ(call(R"({"id":2,"call":"settings.setOutput","args":{"name":"Placa USB"}})"), Json::parse(R"({"id":2,"ok":null})"));
    EXPECT_EQ(outputs.chosen, "Placa USB");
    EXPECT_EQ(settings::readFile(dir / "settings.json").output, "Placa USB");
    Json chosen = none;
    chosen["output"] = "Placa USB";
    EXPECT_EQ(lastOf("settings"), chosen);

    // Only what the dialog offers.
    const auto refused = [&](const std::string& args) { return call(R"({"id":3,"call":"settings.setOutput","args":)" + args + "}"); };
    // A name not offered is refused with the dialog's message; the choice and the file stay as
    // they were.
    EXPECT_EQ(refused(R"({"name":"HDMI"})")["error"], "Esta saída de som não está disponível");
    EXPECT_EQ(refused(R"({"name":3})")["error"], "argument name must be a string");
    EXPECT_EQ(refused(R"({})")["error"], "missing argument name");
    EXPECT_EQ(outputs.chosen, "Placa USB");
    EXPECT_EQ(settings::readFile(dir / "settings.json").output, "Placa USB");

    // Unplugged: the output says so, and the screen with it; the choice stands.
    outputs.present = {"Alto-falantes"};
    // The device output now reports the chosen output as missing.
    outputs.missing = true;
    // Only outputMissing changes in the push; the offered list is not read again here.
    bridge.outputChanged();
    Json missing = chosen;
    missing["outputMissing"] = true;
    EXPECT_EQ(lastOf("settings"), missing);
    // The dialog opens: the list as it is now.
    const auto before = pushesOf("settings").size();
    // Refresh reads the offered list again, now without the unplugged one.
    call(R"({"id":4,"call":"settings.refresh"})");
    missing["outputs"] = {"Alto-falantes"};
    EXPECT_EQ(lastOf("settings"), missing);
    // A second refresh with nothing changed pushes nothing.
    call(R"({"id":5,"call":"settings.refresh"})");
    EXPECT_EQ(pushesOf("settings").size(), before + 1);  // pushed once, when it changed
    EXPECT_EQ(call(R"({"id":6,"call":"view.snapshot"})")["ok"]["settings"], missing);

    // The missing choice may be chosen again, and the default always.
    EXPECT_EQ(call(R"({"id":7,"call":"settings.setOutput","args":{"name":"Placa USB"}})")["ok"], nullptr);
    // The default clears the missing mark.
    EXPECT_EQ(call(R"({"id":8,"call":"settings.setOutput","args":{"name":""}})")["ok"], nullptr);
    EXPECT_EQ(outputs.chosen, "");
    EXPECT_EQ(settings::readFile(dir / "settings.json").output, "");
    EXPECT_EQ(lastOf("settings")["outputMissing"], false);
}

// ---- the playing state ----

TEST_F(BridgeTest, ThePlayingStateIsSavedAfterTheOperatorAtTrackChangesAndEveryTenSecondsWhilePlaying) {
    playing();  // Rock's first track (30 s) since about 0 s
    // Each call is followed by kSaveSoonMs of virtual time, the delay before the state is saved.
    const auto run = [&](const std::string& name, const std::string& args = "{}") {
        call(R"({"id":1,"call":")" + name + R"(","args":)" + args + "}");
        // A save comes kSaveSoonMs after a call.
        loop.advance(PlayerLink::kSaveSoonMs);
        return saved().value_or(playback::PlayingState{});
    };
    // The saved key is the playlist id, a colon and the track id, and the save is timed at the
    // moment run returns.
    playback::PlayingState s = run("player.seek", R"({"seconds":25})");
    EXPECT_EQ(s.current.key, "p1:p1t0");
    EXPECT_NEAR(s.position, 25, 0.3);
    EXPECT_EQ(s.savedAtMs, nowMs());

    // The next track is saved as it begins, not at the next ten seconds.
    loop.advance(5000);
    // The 30 s track ended within these 5 s; the next one was saved as it began, near position 0.
    s = *saved();
    EXPECT_EQ(s.current.key, "p1:p1t1");
    EXPECT_LT(s.position, 1);

    // Every ten seconds while it plays.
    loop.advance(10000 - nowMs() % 10000 + 100);
    // This step lands 100 ms past the next multiple of ten seconds; for example, at 36,250 ms it
    // advances 3,850 ms to 40,100.
    s = *saved();
    // The save was at the multiple itself, 100 ms before now.
    EXPECT_EQ(s.savedAtMs, nowMs() - 100);
    EXPECT_NEAR(s.position, 4, 0.5);

    // Volume and mute are saved the same way as a seek.
    s = run("player.setMusicVolume", R"({"level":0.25})");
    EXPECT_EQ(s.musicVolume, 0.25);
    EXPECT_TRUE(run("player.toggleMute").muted);

    // Paused: saved at once, then nothing until it plays again.
    s = run("player.togglePlay");
    EXPECT_TRUE(s.paused);
    const std::int64_t pausedAt = s.savedAtMs;
    // Paused for a minute, no further save.
    loop.advance(60000);
    EXPECT_EQ(saved()->savedAtMs, pausedAt);
    s = run("player.togglePlay");
    EXPECT_FALSE(s.paused);
    loop.advance(10000);
    // Once playing resumes, the ten-second saves go on.
    EXPECT_EQ(saved()->savedAtMs, s.savedAtMs + 10000 - PlayerLink::kSaveSoonMs);
}

// Each round starts from an empty state file and ends with a logout, so the two rounds do not mix.
TEST_F(BridgeTest, AnEngineGoesOnFromTheStateItsCustomerLeftAtLogout) {
    for (const bool sameCustomer : {true, false}) {
        SCOPED_TRACE(sameCustomer ? "the same customer" : "another customer");
        std::filesystem::remove(stateFile);
        playing();
        // Skip to p1t1, then seek to 12 s within it.
        call(R"({"id":1,"call":"player.skip"})");
        loop.advance(1000);
        call(R"({"id":2,"call":"player.seek","args":{"seconds":12}})");
        // After 3 s the position is 15; the logout is what saves it.
        loop.advance(3000);  // under ten seconds: only the logout saves where it is now
        call(R"({"id":3,"call":"session.logout"})");
        ASSERT_EQ(bridge.engine(), nullptr);
        ASSERT_TRUE(saved());
        EXPECT_NEAR(saved()->position, 15, 0.3);
        if (!sameCustomer) {
            Json j = Json::parse(test::readFile(stateFile));
            // Marks the saved state as another customer's.
            j["customer"] = "c2";
            std::ofstream(stateFile) << j.dump();
        }

        // The restore makes a new engine, which reads the state file.
        restore();
        loop.advance(1000);
        // The same customer goes on with p1t1; another customer's state is ignored and p1t0 starts
        // over.
        EXPECT_EQ(lastOf("player")["currentTrack"]["id"], sameCustomer ? "p1t1" : "p1t0");
        EXPECT_EQ(lastOf("player")["isPlaying"], true);
        // One second after the restore: 15 + 1 = 16 for the same customer, 0 + 1 = 1 otherwise.
        EXPECT_NEAR(lastOf("position")["position"].get<double>(), sameCustomer ? 16 : 1, 0.3);
        // Logs out so the next round starts with no engine.
        call(R"({"id":4,"call":"session.logout"})");
    }
}

TEST(PlayerTopics, TracksCarryTheirSourceWithOptionalMembersOnlyWhenPresent) {
    using playback::TrackSource;
    const struct {
        playback::Track track;
        const char* json;
    } cases[] = {
        {{"t1", "Um", "A", 31.5, {TrackSource::Type::Playlist, "p1", std::nullopt, TrackSource::ItemType::Music, "Um", std::nullopt, std::nullopt}},
         R"({"id":"t1","title":"Um","artist":"A","duration":31.5,"source":{"type":"playlist","id":"p1","itemType":"music","itemName":"Um"}})"},
        {{"t3", "Três", "", 2, {TrackSource::Type::Collection, "col1", "p1", TrackSource::ItemType::Collection, "Coleção", 1, 2}},
         R"({"id":"t3","title":"Três","artist":"","duration":2.0,"source":{"type":"collection","id":"col1","playlistId":"p1","itemType":"collection","itemName":"Coleção"}})"},
        {{"calling-1", "Chamada", "", 0, {TrackSource::Type::Individual, "calling-1", std::nullopt, TrackSource::ItemType::Event, std::nullopt, std::nullopt, std::nullopt}},
         R"({"id":"calling-1","title":"Chamada","artist":"","duration":0.0,"source":{"type":"individual","id":"calling-1","itemType":"event"}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(trackJson(c.track), Json::parse(c.json)) << c.json;
}

TEST_F(BridgeTest, AKeptLoginOutlivesAPageStartThatShowsThePlayer) {
    keptPlaying();
    const auto* engine = bridge.engine();
    pushes.clear();
    // With the login kept, view.ready neither ends the session nor replaces the engine.
    const Json ready = call(R"({"id":2,"call":"view.ready"})")["ok"];
    EXPECT_EQ(ready["session"]["isAuthenticated"], true);
    EXPECT_EQ(ready["player"]["isPlaying"], true);
    EXPECT_EQ(lastOf("navigate"), Json::parse(R"({"path":"/player"})"));
    // The same engine goes on, and the token stays in the store.
    EXPECT_EQ(bridge.engine(), engine);
    EXPECT_EQ(store.get(service::kTokenKey), kToken);
}

// The service refuses the kept token (a sync's request, say): the screens ask
// for a login, the engine plays on until a login, a logout or seven days after
// the service last answered.
TEST_F(BridgeTest, ARefusedKeptLoginLeavesTheEnginePlayingUntilTheLimit) {
    keptPlaying();
    const auto* engine = bridge.engine();
    // The limit is set to fall ten minutes from now.
    const std::int64_t tenMinutes = 10 * 60 * 1000;
    // The last answer from the service is dated so that the lapsed-play limit falls ten minutes
    // ahead.
    session.markSynced(wallMs() - service::kLapsedPlayLimitMs + tenMinutes);
    pushes.clear();
    // Acts as a 401 on some later request of the kept session.
    api.unauthorized().emit();
    loop.runUntilIdle();

    // The engine plays on while the session shows the lapsed message and sends the screens to
    // login.
    EXPECT_EQ(bridge.engine(), engine);
    EXPECT_EQ(lastOf("session"), Json::parse(R"({"isAuthenticated":false,"loading":false,
        "error":"Sessão expirada — entre novamente para atualizar as músicas","customer":null,"hasPreferences":false,"offline":false})"));
    EXPECT_EQ(lastOf("navigate"), Json::parse(R"({"path":"/login"})"));
    EXPECT_TRUE(pushesOf("reload").empty());
    // The kept token file is gone, so a restart cannot use the refused token.
    EXPECT_FALSE(std::filesystem::exists(dir / "kept-login/token.json"));

    // A page that starts meanwhile changes nothing.
    EXPECT_EQ(call(R"({"id":2,"call":"view.ready"})")["ok"]["player"]["isPlaying"], true);
    // One second short of the limit, the engine still plays.
    loop.advance(tenMinutes - 1000);
    EXPECT_EQ(bridge.engine(), engine);
    EXPECT_EQ(lastOf("player")["isPlaying"], true);
    // Past the limit the engine ends and the player goes idle.
    loop.advance(2000);
    EXPECT_EQ(bridge.engine(), nullptr);
    EXPECT_EQ(lastOf("player"), kIdlePlayer);
    EXPECT_EQ(lastOf("session")["error"], service::kSessionLapsedMessage);

    // Already past the limit when the token is refused: it stops at once.
    keptPlaying();
    // The limit has already passed, so the refusal ends the engine at once.
    session.markSynced(wallMs() - service::kLapsedPlayLimitMs);
    api.unauthorized().emit();
    loop.runUntilIdle();
    EXPECT_EQ(bridge.engine(), nullptr);
}

TEST_F(BridgeTest, ALapsedEngineGoesToTheSameCustomersLoginAndEndsOnAnotherOrALogout) {
    const std::string login = R"({"id":2,"call":"session.login","args":{"email":"a@b.c","password":"pw"}})";
    keptPlaying();
    // A refused kept login leaves the engine lapsed but playing.
    api.unauthorized().emit();
    loop.runUntilIdle();
    const auto* engine = bridge.engine();
    ASSERT_NE(engine, nullptr);

    // The same customer with changed preferences: the engine takes them without starting again.
    backend.on("GET /customer-preferences/customer/c1", 200, Json{{"result", true}, {"data", preferences("Blues")}}.dump());
    // The same customer logs in again with renamed preferences.
    ASSERT_EQ(call(login)["ok"], true);
    // The lapsed engine takes the new preferences without being made again.
    EXPECT_EQ(bridge.engine(), engine);
    EXPECT_EQ(enginesMade, 1);
    EXPECT_EQ(lastOf("playlists")["playlists"][1]["name"], "Blues");
    EXPECT_EQ(lastOf("player")["isPlaying"], true);

    // Another customer's login ends it.
    api.unauthorized().emit();  // not kept this time: the views reload
    // The second login was not kept, so this refusal reloads the views instead of lapsing.
    EXPECT_EQ(lastOf("reload"), Json::parse(R"({"path":"/"})"));
    // A new kept login, then a refusal, gives a lapsed engine again.
    keptPlaying();
    api.unauthorized().emit();
    loop.runUntilIdle();
    ASSERT_NE(bridge.engine(), nullptr);
    // The login now answers with the token of customer c2.
    backend.on("POST /customer/login", 200, R"({"data":")" + kOtherToken + R"("})");
    backend.on("GET /customer/c2", 200, R"({"data":{"id":"c2","name":"Bar","logo":""}})");
    backend.on("GET /customer-preferences/customer/c2", 200, Json{{"result", true}, {"data", preferences()}}.dump());
    // Another customer's login replaces the lapsed engine with a new one.
    const int made = enginesMade;
    ASSERT_EQ(call(login)["ok"], true);
    EXPECT_EQ(enginesMade, made + 1);

    // A logout while lapsed ends it.
    keptPlaying();
    // A refusal after another kept login gives one more lapsed engine.
    api.unauthorized().emit();
    loop.runUntilIdle();
    ASSERT_NE(bridge.engine(), nullptr);
    // A logout ends a lapsed engine at once.
    call(R"({"id":3,"call":"session.logout"})");
    EXPECT_EQ(bridge.engine(), nullptr);
}
