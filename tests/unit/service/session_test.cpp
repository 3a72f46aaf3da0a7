/*
 * Tests Session against a scripted HTTP backend: login, restore, logout, preference syncs, kept
 * logins and the reaction to a refused token. SessionRig builds the real run loop, worker pool,
 * HTTP client, host commands, LocalStore, ApiClient, KeptLogin and Session over a temporary data
 * directory. It records every navigate and reload signal into `paths`, and every log line into
 * `logs`. Tests drive async calls with runSync and then wait for session.saving() to clear, so
 * disk writes are finished before files are read. SessionSync starts each test logged in, and
 * Restart rebuilds store, KeptLogin, ApiClient and Session over the same directory to mimic a new
 * program start.
 */
#include "service/session.hpp"

#include "base/logger.hpp"
#include "base/run_sync.hpp"
#include "fake_backend.hpp"
#include "net/http_client.hpp"
#include "recording_host.hpp"
#include "service/token.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using namespace lumora;
using namespace lumora::service;
using test::readFile;

namespace {

// Encodes bytes as unpadded URL-safe base64. Each byte is shifted into `buffer`, and every
// complete 6-bit group is emitted from the top of the unread bits. For example, one input byte
// gives 8 bits: one character from the top 6, then 2 bits remain for the tail step.
std::string base64Url(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        // Older bits fall off the top of the unsigned buffer without harm. At most 13 unread bits
        // are ever pending, and every read masks with 63.
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 6) out += alphabet[(buffer >> (bits -= 6)) & 63];
    }
    // The 2 or 4 leftover bits are shifted up to fill one last character; no '=' padding is added.
    if (bits) out += alphabet[(buffer << (6 - bits)) & 63];
    return out;
}

// Builds a three-part dotted token with fixed first and last parts. Only the middle part carries
// the given payload, and that is the part decodeTokenPayload reads, as the token tests show.
std::string jwt(const std::string& payload) { return "eyJhbGciOiJIUzI1NiJ9." + base64Url(payload) + ".c2lnbmF0dXJl"; }

// Its `sub` is c1, which matches the customer routes scripted in SessionRig. A payload without
// `sub` makes the login fail with the customer_id message in the failed-login cases.
const std::string kToken = jwt(R"({"sub":"c1","exp":4102444800})");
// Non-ASCII characters make the search for the password's bytes in written output cover multi-byte
// UTF-8 as well.
const std::string kPassword = "s3cr3t-pässwörd";
const char* kCustomer = R"({"id":"c1","name":"Padaria Sol","logo":"","plan":{"tier":"gold"}})";
// Holds one playlist, one event and one event setting, each with an updated_at stamp. Those stamps
// become the last_updates map in the saved file. The unknown key must survive into the store
// unchanged, since the store is compared with the full parsed dump.
const char* kPreferences =
    R"({"zz_extra":1,"playlists":[{"id":"p1","name":"Rock","updated_at":"2026-01-01"}],"events":[{"id":"e1","updated_at":"u1"}],"events_settings":[{"id":"s1","event_id":"e1","updated_at":"v1"}],"spots":[],"player_configurations":{"cross_fade":0}})";

// A data directory that cannot be written, even by root: a regular file
// stands where its folder should be.
std::filesystem::path blockedDataDir(const std::filesystem::path& under) {
    // Any later attempt to create folders below this path fails, because a file already occupies
    // it.
    test::writeFile(under / "app", "a file, not a folder");
    return under / "app";
}

// Everything a login needs, real but for the scripted backend.
struct SessionRig {
    test::FakeBackend backend;
    test::TempDir data;
    // Declared before the members whose initialisers read it, so it is set first. The constructor
    // fills it according to the Dir argument.
    std::filesystem::path dir;  // the application-data directory
    RunLoop loop;
    WorkerPool pool{2};
    net::HttpClient http;
    // The lambda reads `dir` when called, not when the rig is built, so it always sees the chosen
    // directory.
    host::HostCommands real{loop, pool, http, [this] { return dir; }};
    // Wraps the real commands. Tests read its `calls` list of command names and set `failing` to
    // make named commands fail.
    test::RecordingHost host{real};
    LocalStore store{dir / "local_store.json"};
    ApiClient api{loop, http, backend.url(), store};
    KeptLogin kept{dir / "kept-login"};
    // Declared after everything it refers to, so it is built last and destroyed first.
    Session session{loop, api, store, host, kept};
    test::LogCapture logs;
    std::vector<std::string> paths;
    // The connection is held as a member for as long as the rig lives; each navigation target is
    // appended in order.
    Signal<const std::string&>::Connection nav = session.navigate().connect([this](const std::string& p) { paths.push_back(p); });
    // Reloads go into the same vector as "reload", so tests can check navigations and reloads in
    // one sequence.
    Signal<>::Connection reloads = session.reload().connect([this] { paths.push_back("reload"); });

    enum class Dir { Writable, Unwritable };
    explicit SessionRig(Dir kind = Dir::Writable)
        : dir(kind == Dir::Writable ? data.path() : blockedDataDir(data.path())) {
        // Scripts the three requests of a successful login in the order they are made:
        // credentials, customer, preferences. The token and customer come wrapped in `data`;
        // preferences also carry `result: true`.
        backend.on("POST /customer/login", 200, R"({"data":")" + kToken + R"("})");
        backend.on("GET /customer/c1", 200, std::string(R"({"data":)") + kCustomer + "}");
        backend.on("GET /customer-preferences/customer/c1", 200, std::string(R"({"result":true,"data":)") + kPreferences + "}");
    }
    bool login(const std::string& password = kPassword) {
        // Runs the login with a 20-second limit and keeps its result.
        const bool ok = runSync(loop, session.login("loja@example.com", password), 20000);
        // Waits up to 10 seconds for the background saves to finish, so file checks do not race
        // the writes.
        loop.runUntil([&] { return !session.saving(); }, 10000);
        return ok;
    }

    // Every byte the core left under the application-data directory, and every log line.
    std::string everythingWritten() const {
        std::string all;
        // Walks data.path() rather than `dir`, so it still works when `dir` is the blocking file.
        // Files are concatenated with no separator.
        for (const auto& e : std::filesystem::recursive_directory_iterator(data.path()))
            if (e.is_regular_file()) all += readFile(e.path());
        for (const auto& l : logs.lines) all += l + "\n";
        return all;
    }
};

// Makes the rig's members directly usable inside TEST_F bodies.
struct SessionTest : ::testing::Test, SessionRig {};

} // namespace

TEST_F(SessionTest, ASuccessfulLoginStoresTheSessionSyncsAndSavesThePreferences) {
    // Before restore() runs, the state reports loading.
    EXPECT_TRUE(session.state().loading);
    // Nothing is stored yet, so restore() leaves the session unauthenticated and logs its first
    // line.
    session.restore();
    ASSERT_TRUE(login());

    const auto& s = session.state();
    EXPECT_TRUE(s.isAuthenticated());
    EXPECT_FALSE(s.loading);
    EXPECT_FALSE(s.error);
    EXPECT_EQ(s.customer->name, "Padaria Sol");
    EXPECT_EQ(s.preferences->player_configurations->cross_fade, 0);
    EXPECT_EQ(paths, std::vector<std::string>{"/player"});

    EXPECT_EQ(store.get(kTokenKey), kToken);  // in memory
    EXPECT_EQ(store.get(kCustomerKey), Json::parse(kCustomer).dump());
    EXPECT_EQ(store.get(kPreferencesKey), Json::parse(kPreferences).dump());
    // The saved file is the preferences dump with its closing brace removed and a last_updates
    // object appended. That object maps each playlist, event and setting id to its updated_at, for
    // example p1 to 2026-01-01.
    EXPECT_EQ(readFile(data.path() / "configuracoes/preferences.json"),
              Json::parse(kPreferences).dump().substr(0, Json::parse(kPreferences).dump().size() - 1) +
                  R"(,"last_updates":{"playlists":{"p1":"2026-01-01"},"events":{"e1":"u1"},"events_settings":{"s1":"v1"}}})");
    // At login, the playlist's folder and the events folder are cleared before the settings and
    // preferences are saved.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"get_saved_preferences", "delete_playlist_folder(Rock)",
                                                    "delete_events_folder", "save_event_settings", "save_preferences"}));
    // The bearer token travels only in its header.
    const auto r = backend.requests();
    // Exactly three requests are made. Only the first, the credential post, goes out without an
    // Authorization header.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].authorization, "");
    EXPECT_EQ(r[1].authorization, "Bearer " + kToken);
    EXPECT_EQ(r[2].authorization, "Bearer " + kToken);

    // The first log line comes from restore(), which ran before the login.
    EXPECT_EQ(logs.lines.front(), "[DEBUG] [useAuth] 🔄 Validando sessão armazenada...");
    EXPECT_TRUE(logs.has("[INFO] [useAuth] 🔐 Iniciando login para: loja@example.com"));
    EXPECT_TRUE(logs.has("[DEBUG] [useAuth] Enviando credenciais para o servidor..."));

    // Neither the token nor the password is in any log line or any file.
    const std::string written = everythingWritten();
    // The first 21 characters are the fixed first part and its dot, shared by every token jwt()
    // builds. The slice therefore starts at this token's own payload.
    EXPECT_EQ(written.find(kToken.substr(21, 20)), std::string::npos);
    EXPECT_EQ(written.find(kPassword), std::string::npos);
}

TEST_F(SessionTest, FailedLoginsShowTheirMessageAndTouchNothingElse) {
    const struct {
        std::string route;
        int status;
        std::string body;
        std::string message;
    } cases[] = {
        {"POST /customer/login", 500, "{}", "Request failed with status code 500"},
        {"POST /customer/login", 401, R"({"error":"Senha inválida"})", "Request failed with status code 401"},
        {"POST /customer/login", 201, R"({"error":"Conta bloqueada"})", "Conta bloqueada"},
        {"POST /customer/login", 200, R"({"data":42})", "Invalid token specified: must be a string"},
        {"POST /customer/login", 200, R"({"data":"abc"})", "Invalid token specified: missing part #2"},
        {"POST /customer/login", 200, R"({"data":")" + jwt(R"({"name":"x"})") + R"("})", "customer_id não encontrado no token JWT"},
        {"GET /customer/c1", 201, "{}", "Erro ao buscar cliente"},
        {"GET /customer-preferences/customer/c1", 200, R"({"result":false,"message":"Plano vencido"})", "Plano vencido"},
        {"GET /customer-preferences/customer/c1", 200, R"({"data":{}})", "Erro ao buscar preferências do cliente"},
    };
    // Each case overrides one route in a new rig; the other two routes keep their successful
    // scripts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route + " " + c.body);
        // A new rig per case keeps scripts, requests, stored keys and log lines from carrying over
        // between cases.
        SessionRig fresh;
        // Stale values are stored first to prove that a failed login overwrites neither of them.
        fresh.store.set(kCustomerKey, "old customer");
        fresh.store.set(kPreferencesKey, "old preferences");
        fresh.backend.on(c.route, c.status, c.body);
        EXPECT_FALSE(fresh.login());
        EXPECT_EQ(fresh.session.state().error, c.message);
        EXPECT_FALSE(fresh.session.state().loading);
        EXPECT_FALSE(fresh.session.state().isAuthenticated());
        // The token served the login's own requests; a failed login does not keep it.
        EXPECT_FALSE(fresh.store.get(kTokenKey));
        // loginFailure() keeps the same text as the state's error.
        EXPECT_EQ(fresh.session.loginFailure(), c.message);
        EXPECT_EQ(fresh.store.get(kCustomerKey), "old customer");
        EXPECT_EQ(fresh.store.get(kPreferencesKey), "old preferences");
        EXPECT_TRUE(fresh.paths.empty());
        // Each failure ends with one error log line that carries the same message shown to the
        // user.
        EXPECT_EQ(fresh.logs.lines.back(), "[ERROR] [useAuth] ❌ Erro durante login: " + c.message);
    }
    // No service at all.
    ApiClient nowhere(loop, http, "http://127.0.0.1:1", store);
    // Shares the fixture's loop, store, host and kept login, but uses the unreachable ApiClient.
    Session offline(loop, nowhere, store, host, kept);
    EXPECT_FALSE(runSync(loop, offline.login("a@b.c", "x"), 20000));
    EXPECT_EQ(offline.state().error, "Network Error");

    // A failed login leaves an earlier session and its token as they were.
    ASSERT_TRUE(login());
    backend.on("POST /customer/login", 200, R"({"data":")" + jwt(R"({"sub":"c1","n":2})") + R"("})");
    backend.on("GET /customer/c1", 500, "{}");
    EXPECT_FALSE(login());
    EXPECT_TRUE(session.state().isAuthenticated());
    // The earlier token is still the stored one. The failed attempt's token, used for its own
    // customer request, was not kept.
    EXPECT_EQ(store.get(kTokenKey), kToken);
}

TEST_F(SessionTest, A401OnALaterRequestEndsTheSessionWithoutAMessage) {
    // Both keys are seeded so the test can tell which ones a refusal clears: the customer goes,
    // the preferences stay.
    store.set(kCustomerKey, "old customer");
    store.set(kPreferencesKey, "kept");
    backend.on("GET /customer-preferences/customer/c1", 401, "{}");
    // The 401 comes on the third login request, after the token was already in use.
    EXPECT_FALSE(login());
    // The refusal triggers a reload rather than a navigation, and it sets no visible error.
    EXPECT_EQ(paths, std::vector<std::string>{"reload"});
    EXPECT_FALSE(session.state().error);
    EXPECT_FALSE(session.state().isAuthenticated());
    EXPECT_FALSE(store.get(kTokenKey));
    EXPECT_FALSE(store.get(kCustomerKey));
    EXPECT_EQ(store.get(kPreferencesKey), "kept");
    // The screens show nothing, but what happened is still known.
    EXPECT_EQ(session.loginFailure(), "Request failed with status code 401");
}

TEST_F(SessionTest, ALoginSucceedsEvenWhenThePreferencesCannotBeSaved) {
    // Makes only the final save_preferences command fail; the earlier host commands still run.
    host.failing = {"save_preferences"};
    EXPECT_TRUE(login());
    // The warning line ends with the failure text reported by the recording host.
    EXPECT_TRUE(logs.has("[WARN] [useAuth] ⚠️ Erro ao salvar preferências em disco denied"));
}

TEST(SessionWithoutDisk, LoginLogoutAndARefusedTokenWorkWhenTheDataDirectoryCannotBeWritten) {
    // Here `dir` is a regular file, so nothing can be created under it.
    SessionRig rig(SessionRig::Dir::Unwritable);
    // If login fails, the state's error is printed to explain why.
    ASSERT_TRUE(rig.login()) << rig.session.state().error.value_or("");
    EXPECT_TRUE(rig.session.state().isAuthenticated());
    EXPECT_EQ(rig.session.state().customer->name, "Padaria Sol");
    EXPECT_EQ(rig.session.state().preferences->playlists.size(), 1u);
    EXPECT_EQ(rig.paths, std::vector<std::string>{"/player"});
    // The store holds the session in memory; each failed write is a warning.
    EXPECT_EQ(rig.store.get(kTokenKey), kToken);
    EXPECT_EQ(rig.store.get(kCustomerKey), Json::parse(kCustomer).dump());
    // At least two store writes fail, and each one logs this warning while the value is kept in
    // memory.
    EXPECT_GE(rig.logs.count("[WARN] [LocalStore] Could not save the local store, keeping it in memory"), 2);
    EXPECT_EQ(rig.logs.count("[WARN] [useAuth] ⚠️ Erro ao salvar preferências em disco"), 1);
    // After the session's writes, the blocking file is still a file, so nothing replaced it.
    EXPECT_TRUE(std::filesystem::is_regular_file(rig.dir));

    // A refused token on a later request ends the session and reloads the views.
    rig.backend.on("GET /metadata/m1", 401, "{}");
    // A 401 on an unrelated request through the same ApiClient reaches the session, which appends
    // a reload.
    EXPECT_THROW(runSync(rig.loop, rig.api.metadataApi.getById("m1"), 20000), ApiError);
    EXPECT_EQ(rig.paths, (std::vector<std::string>{"/player", "reload"}));
    EXPECT_FALSE(rig.session.state().isAuthenticated());
    EXPECT_FALSE(rig.store.get(kTokenKey));
    EXPECT_FALSE(rig.store.get(kCustomerKey));
    // A refusal leaves the stored preferences in place; the logout below removes them.
    EXPECT_TRUE(rig.store.get(kPreferencesKey));

    // Logged in again, a logout ends the session.
    ASSERT_TRUE(rig.login());
    // The logout after the second login adds "/login" after that login's "/player".
    rig.session.logout();
    EXPECT_EQ(rig.paths, (std::vector<std::string>{"/player", "reload", "/player", "/login"}));
    EXPECT_FALSE(rig.session.state().isAuthenticated());
    EXPECT_FALSE(rig.store.get(kTokenKey));
    EXPECT_FALSE(rig.store.get(kCustomerKey));
    EXPECT_FALSE(rig.store.get(kPreferencesKey));
    EXPECT_TRUE(rig.logs.has("[INFO] [useAuth] ✅ Logout realizado com sucesso"));
}

TEST_F(SessionTest, LogoutEndsTheSessionAndKeepsTheCache) {
    ASSERT_TRUE(login());
    // The logout's navigation follows the login's "/player".
    session.logout();
    EXPECT_EQ(paths, (std::vector<std::string>{"/player", "/login"}));
    EXPECT_FALSE(session.state().isAuthenticated());
    EXPECT_FALSE(session.state().loading);
    EXPECT_FALSE(store.get(kTokenKey));
    EXPECT_FALSE(store.get(kCustomerKey));
    EXPECT_FALSE(store.get(kPreferencesKey));
    // Logout clears the store's keys but leaves the preferences file on disk.
    EXPECT_TRUE(std::filesystem::exists(data.path() / "configuracoes/preferences.json"));
    // The last two log lines are the logout's start and end messages, in that order.
    EXPECT_EQ(std::vector<std::string>(logs.lines.end() - 2, logs.lines.end()),
              (std::vector<std::string>{"[INFO] [useAuth] 👋 Realizando logout...", "[INFO] [useAuth] ✅ Logout realizado com sucesso"}));
}

TEST_F(SessionTest, RestoreTakesOverAStoredSessionOrClearsABrokenOne) {
    // A new start has no token (it is never written), so the stored customer is not enough.
    store.set(kCustomerKey, kCustomer);
    {
        // A second store over the same file shows what persisted: the customer was written to
        // disk, but the token was not.
        LocalStore reopened(data.path() / "local_store.json");
        EXPECT_FALSE(reopened.get(kTokenKey));
        EXPECT_EQ(reopened.get(kCustomerKey), kCustomer);
    }
    session.restore();
    EXPECT_FALSE(session.state().isAuthenticated());
    EXPECT_EQ(logs.lines.back(), "[DEBUG] [useAuth] ℹ️ Nenhuma sessão armazenada, iniciando sem autenticação");

    // With the token set in memory next to the stored customer, restore() takes the session over.
    store.set(kTokenKey, kToken);
    session.restore();
    EXPECT_TRUE(session.state().isAuthenticated());
    EXPECT_EQ(logs.lines.back(), "[INFO] [useAuth] ✅ Sessão restaurada para: Padaria Sol");

    // Makes the stored customer unparseable, so the new session's restore fails.
    store.set(kCustomerKey, "{not json");
    store.set(kPreferencesKey, "{}");
    // A second Session over the same store restores from the damaged values.
    Session other(loop, api, store, host, kept);
    other.restore();
    EXPECT_FALSE(other.state().isAuthenticated());
    EXPECT_EQ(logs.lines.back(), "[WARN] [useAuth] ⚠️ Erro ao restaurar sessão, limpando localStorage");
    // A failed restore clears the token, customer and preferences keys.
    EXPECT_FALSE(store.get(kTokenKey));
    EXPECT_FALSE(store.get(kCustomerKey));
    EXPECT_FALSE(store.get(kPreferencesKey));
}

namespace {

// Logged in; the test then scripts the service's answer to a sync.
struct SessionSync : SessionTest {
    // Counts `changed` signals that fire after SetUp's login.
    int changes = 0;
    Signal<>::Connection counted;

    // Logs in, then clears `calls` and `paths` and only then connects the counter. Each sync test
    // therefore sees only the sync's own effects.
    void SetUp() override {
        ASSERT_TRUE(login());
        host.calls.clear();
        paths.clear();
        counted = session.changed().connect([this] { ++changes; });
    }
    // Runs one preferences refresh with a 20-second limit and returns its outcome.
    SyncOutcome sync() { return runSync(loop, session.refreshPreferences(), 20000); }
    // Wall time in milliseconds since the epoch, read from the loop's clock.
    std::int64_t wallMs() const { return epochMs(loop.clock().wallNow()); }
    // A sync from an old mark: whether it marked a time of the loop's clock during it.
    bool syncMarksItsTime(SyncOutcome expected) {
        // An old mark of 1 ms makes any new mark easy to tell apart from it.
        session.markSynced(1);
        const std::int64_t before = wallMs();
        EXPECT_EQ(sync(), expected);
        const auto marked = session.lastSynced();
        // True only if a mark exists and falls between the times read before and after the sync.
        return marked && *marked >= before && *marked <= wallMs();
    }
    // Rescripts the preferences route to answer with the given preferences object.
    void answer(const std::string& preferences) {
        backend.on("GET /customer-preferences/customer/c1", 200, R"({"result":true,"data":)" + preferences + "}");
    }
};

// The login's preferences with the playlist's stamp, an added playlist and the
// event setting's stamp as given.
std::string changedPreferences(const std::string& playlistStamp, const std::string& settingStamp) {
    // Starts from the login's preferences, so only the edited fields differ.
    Json p = Json::parse(kPreferences);
    p["playlists"][0]["updated_at"] = playlistStamp;
    // Adds p2, so the playlist count goes from 1 to 2.
    p["playlists"].push_back({{"id", "p2"}, {"name", "Nova"}, {"updated_at", "n1"}});
    p["events_settings"][0]["updated_at"] = settingStamp;
    return p.dump();
}

} // namespace

TEST_F(SessionSync, UnchangedPreferencesLeaveTheSessionAsItWasAndMarkTheSync) {
    // The default script returns the same preferences as the login, so the outcome is Unchanged,
    // yet the time is still marked.
    EXPECT_TRUE(syncMarksItsTime(SyncOutcome::Unchanged));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(host.calls, std::vector<std::string>{});
    EXPECT_TRUE(paths.empty());
}

TEST_F(SessionSync, ChangedStampsReplaceThePreferencesAndDeleteNoFolder) {
    // These files stand for tracks already on disk; a sync must leave them in place.
    test::writeFile(data.path() / "musicas/Rock/t1.mp3", "playing");
    test::writeFile(data.path() / "events/e1.mp3", "spot");
    const std::string fresh = changedPreferences("2026-02-02", "v1");
    answer(fresh);

    // The playlist stamp moves from 2026-01-01 to 2026-02-02 and p2 is new, so the outcome is
    // Changed.
    EXPECT_TRUE(syncMarksItsTime(SyncOutcome::Changed));
    // A single `changed` signal fires even though several things changed.
    EXPECT_EQ(changes, 1);
    const auto& s = session.state();
    EXPECT_TRUE(s.isAuthenticated());
    ASSERT_EQ(s.preferences->playlists.size(), 2u);
    EXPECT_EQ(s.preferences->raw, Json::parse(fresh));
    EXPECT_EQ(store.get(kPreferencesKey), Json::parse(fresh).dump());
    // The files under the decks stay; the settings had not changed, so they are not saved.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"get_saved_preferences", "save_preferences"}));
    EXPECT_EQ(readFile(data.path() / "musicas/Rock/t1.mp3"), "playing");
    EXPECT_EQ(readFile(data.path() / "events/e1.mp3"), "spot");
    // The next comparison, at a sync or a login, starts from these stamps.
    EXPECT_EQ(Json::parse(readFile(data.path() / "configuracoes/preferences.json"))["last_updates"],
              Json::parse(R"({"playlists":{"p1":"2026-02-02","p2":"n1"},"events":{"e1":"u1"},"events_settings":{"s1":"v1"}})"));
    EXPECT_TRUE(logs.has("[INFO] [validatePreferences] Playlist \"Rock\" changed; its files are refilled in place"));
    EXPECT_TRUE(paths.empty());  // the player screen stays where it is
}

TEST_F(SessionSync, ChangedEventSettingsAreSaved) {
    // Only the setting's stamp moves, from v1 to v2, which adds save_event_settings to the host
    // commands.
    const std::string fresh = changedPreferences("2026-01-01", "v2");
    answer(fresh);
    EXPECT_EQ(sync(), SyncOutcome::Changed);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"get_saved_preferences", "save_event_settings", "save_preferences"}));
    // The settings file holds the new events_settings array exactly.
    EXPECT_EQ(readFile(data.path() / "event_settings/event_settings.json"), Json::parse(fresh)["events_settings"].dump());
}

TEST_F(SessionSync, AFailedSyncKeepsTheSessionAndSaysWhetherTheServiceCouldBeReached) {
    const struct {
        int status;
        const char* body;
        SyncOutcome outcome;
    } cases[] = {
        {500, "{}", SyncOutcome::Unreachable},
        {503, "{}", SyncOutcome::Unreachable},
        {404, "{}", SyncOutcome::Failed},
        {200, R"({"result":false})", SyncOutcome::Failed},
    };
    // Every case must leave the mark that the login set.
    const auto loggedInAt = session.lastSynced();
    // The cases run in order on one session, which stays authenticated throughout.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Server errors 500 and 503 count as Unreachable. A 404, or a 200 with result false,
        // counts as Failed.
        backend.on("GET /customer-preferences/customer/c1", c.status, c.body);
        EXPECT_EQ(sync(), c.outcome);
        EXPECT_EQ(changes, 0);
        EXPECT_TRUE(session.state().isAuthenticated());
        EXPECT_EQ(store.get(kPreferencesKey), Json::parse(kPreferences).dump());
        EXPECT_EQ(session.lastSynced(), loggedInAt);
        // A failed sync runs no host command at all.
        EXPECT_TRUE(host.calls.empty());
    }
}

TEST_F(SessionSync, ARefusedTokenIsLeftToTheSessionsOwnReaction) {
    backend.on("GET /customer-preferences/customer/c1", 401, "{}");
    // A 401 during a sync gives Refused and the same reload that a refusal causes elsewhere.
    EXPECT_EQ(sync(), SyncOutcome::Refused);
    EXPECT_EQ(paths, std::vector<std::string>{"reload"});
    EXPECT_FALSE(session.state().isAuthenticated());
    // Without a session there is nothing to ask for.
    const auto requests = backend.requests().size();
    // The second sync returns Refused without sending a request.
    EXPECT_EQ(sync(), SyncOutcome::Refused);
    EXPECT_EQ(backend.requests().size(), requests);
}

TEST_F(SessionSync, OfflineIsPartOfTheStateUntilTheNextSessionBegins) {
    session.setOffline(true);
    // Setting the same value twice emits `changed` only once.
    session.setOffline(true);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(session.state().offline);
    session.logout();
    // Logout resets the offline flag.
    EXPECT_FALSE(session.state().offline);
}

namespace {

unsigned modeOf(const std::filesystem::path& p) {
    struct stat st {};
    // Keeps the permission and special bits. It returns 0 when stat fails, so a missing path never
    // equals the modes 0700 or 0600.
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The program starting again on the same data directory: what memory held is
// gone, the files stay.
struct Restart {
    // Members are built in declaration order: store, kept, api, session, each after what it needs.
    // The rig's loop, HTTP client, host and backend are reused, but nothing held in the old
    // store's memory.
    explicit Restart(SessionRig& rig)
        : store(rig.dir / "local_store.json"),
          kept(rig.dir / "kept-login"),
          api(rig.loop, rig.http, rig.backend.url(), store),
          session(rig.loop, api, store, rig.host, kept) {}
    LocalStore store;
    KeptLogin kept;
    ApiClient api;
    Session session;
};

} // namespace

TEST_F(SessionTest, AKeptLoginIsAPrivateFileWithTheTokenAndNeverThePassword) {
    const auto file = dir / "kept-login/token.json";
    const auto wallMs = [this] { return epochMs(loop.clock().wallNow()); };
    const std::int64_t before = wallMs();
    // The third argument asks for a kept login.
    ASSERT_TRUE(runSync(loop, session.login("loja@example.com", kPassword, true), 20000));
    loop.runUntil([&] { return !session.saving(); }, 10000);
    EXPECT_EQ(session.state().mode, SessionMode::Kept);
    // The kept-login folder is owner-only at 0700, and the token file is owner read-write at 0600.
    EXPECT_EQ(modeOf(dir / "kept-login"), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    // The file holds only the token and the customer id.
    EXPECT_EQ(Json::parse(readFile(file)), Json::parse(R"({"token":")" + kToken + R"(","customerId":"c1"})"));
    // The service answered the login: the cache is current as of then.
    ASSERT_TRUE(session.lastSynced());
    EXPECT_GE(*session.lastSynced(), before);
    EXPECT_LE(*session.lastSynced(), wallMs());

    // The password's bytes are in no file under the data directory and no log line.
    EXPECT_EQ(everythingWritten().find(kPassword), std::string::npos);

    // A folder that was readable by others is made private again.
    std::filesystem::permissions(dir / "kept-login", std::filesystem::perms::all);
    ASSERT_TRUE(login());  // unticked: the kept login goes at once
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(session.state().mode, SessionMode::ForThisPage);
    // A kept login written after the widening restores both modes.
    ASSERT_TRUE(runSync(loop, session.login("loja@example.com", kPassword, true), 20000));
    EXPECT_EQ(modeOf(dir / "kept-login"), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
}

TEST_F(SessionTest, AKeptLoginIsRestoredAtStartAndOutlivesPageStarts) {
    ASSERT_TRUE(runSync(loop, session.login("loja@example.com", kPassword, true), 20000));
    loop.runUntil([&] { return !session.saving(); }, 10000);

    Restart again(*this);
    // A new Session reports loading until resumeKept() or startPage() runs.
    EXPECT_TRUE(again.session.state().loading);  // nothing before the start
    // Rebuilds the session from the kept file's token and the customer and preferences the store
    // persisted to disk.
    again.session.resumeKept();
    const auto& s = again.session.state();
    EXPECT_EQ(s.mode, SessionMode::Kept);
    EXPECT_FALSE(s.loading);
    EXPECT_EQ(s.customer->name, "Padaria Sol");
    EXPECT_EQ(s.preferences->playlists.size(), 1u);
    EXPECT_EQ(again.store.get(kTokenKey), kToken);
    // Its requests carry the kept token.
    backend.on("GET /customer/c1", 200, std::string(R"({"data":)") + kCustomer + "}");
    // The request goes through the restarted ApiClient, and its header shows the kept token.
    EXPECT_EQ(runSync(loop, again.api.customerApi.getById("c1"), 20000)["name"], "Padaria Sol");
    EXPECT_EQ(backend.requests().back().authorization, "Bearer " + kToken);

    // A page that starts shows the player and keeps the session.
    std::vector<std::string> moved;
    const auto nav = again.session.navigate().connect([&](const std::string& p) { moved.push_back(p); });
    // With a kept login, a page start navigates to the player and keeps the Kept mode and its
    // token.
    again.session.startPage();
    EXPECT_EQ(moved, std::vector<std::string>{"/player"});
    EXPECT_EQ(again.session.state().mode, SessionMode::Kept);
    EXPECT_EQ(again.store.get(kTokenKey), kToken);

    // Logout forgets it: the next start finds nothing.
    again.session.logout();
    // Logout deletes the kept file, so the third start has nothing to resume.
    EXPECT_FALSE(std::filesystem::exists(dir / "kept-login/token.json"));
    Restart third(*this);
    third.session.resumeKept();
    EXPECT_FALSE(third.session.state().isAuthenticated());
    EXPECT_FALSE(third.store.get(kTokenKey));
}

TEST_F(SessionTest, WithoutAKeptLoginAStartAndAPageStartNeedALogin) {
    ASSERT_TRUE(login());
    // An unticked login never creates the kept-login folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "kept-login"));
    Restart again(*this);
    again.session.resumeKept();
    // Without a kept file, resumeKept() does not change the state.
    EXPECT_TRUE(again.session.state().loading);  // untouched until a page starts
    again.session.startPage();
    EXPECT_FALSE(again.session.state().isAuthenticated());
    EXPECT_FALSE(again.store.get(kTokenKey));

    // Within one run, a page start ends a login that was not kept.
    session.startPage();
    EXPECT_FALSE(session.state().isAuthenticated());
    EXPECT_FALSE(store.get(kTokenKey));
}

// A kept file that cannot serve is no kept login: a warning, no crash, and the
// start shows the login screen.
TEST_F(SessionTest, ADamagedOrForeignKeptLoginIsNotRestored) {
    const auto folder = dir / "kept-login";
    const auto file = folder / "token.json";
    const std::string stored = R"({"token":")" + kToken + R"(","customerId":"c1"})";
    const struct {
        std::string name;
        std::function<void()> make;
        // The folder case cannot be deleted as a file, so it stays and only the warning shows.
        bool removed;  // the file is taken away, so the warning comes once
    } cases[] = {
        {"empty", [&] { test::writeFile(file, ""); }, true},
        {"not JSON", [&] { test::writeFile(file, "{\"token\":"); }, true},
        {"no token", [&] { test::writeFile(file, R"({"customerId":"c1"})"); }, true},
        {"no customer", [&] { test::writeFile(file, R"({"token":")" + kToken + R"("})"); }, true},
        {"an array", [&] { test::writeFile(file, "[1,2]"); }, true},
        {"over its size", [&] { test::writeFile(file, R"({"customerId":"c1","token":")" + std::string(70000, 'a') + R"("})"); }, true},
        {"too deep", [&] { test::writeFile(file, R"({"customerId":"c1","token":"t","x":)" + std::string(100, '[') + std::string(100, ']') + "}"); }, true},
        {"a folder", [&] { std::filesystem::create_directories(file / "x"); }, false},
    };
    // The customer is stored so that the kept file is the only reason a case can fail.
    store.set(kCustomerKey, kCustomer);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder, holding only the file it makes.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        c.make();
        // Clearing the lines lets the count check that exactly one warning is logged per case.
        logs.lines.clear();
        Restart again(*this);
        again.session.resumeKept();
        EXPECT_FALSE(again.session.state().isAuthenticated());
        EXPECT_FALSE(again.store.get(kTokenKey));
        EXPECT_EQ(logs.count("[WARN] [keptLogin] The kept login cannot be read or is damaged; none is kept"), 1);
        EXPECT_EQ(std::filesystem::exists(file), !c.removed);
    }

    // Another customer's kept token does not open the stored customer's session.
    std::filesystem::remove_all(folder);
    // Keeps the same token but with customer c2, while the store holds customer c1.
    KeptLogin(folder).keep({kToken, "c2"});
    logs.lines.clear();
    Restart foreign(*this);
    foreign.session.resumeKept();
    EXPECT_FALSE(foreign.session.state().isAuthenticated());
    EXPECT_FALSE(foreign.store.get(kTokenKey));
    EXPECT_TRUE(logs.has("[WARN] [useAuth] The kept login is not the stored customer's; not restored"));

    // Nothing stored beside it: the login screen, and the file stays for the next login to replace.
    store.remove({kCustomerKey});
    KeptLogin(folder).keep({kToken, "c1"});
    Restart bare(*this);
    bare.session.resumeKept();
    EXPECT_FALSE(bare.session.state().isAuthenticated());
    EXPECT_FALSE(bare.store.get(kTokenKey));
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(SessionTest, ARefusedKeptTokenLapsesTheLoginWithItsMessageInsteadOfReloading) {
    // The same session keeps its login; only a later request is refused.
    ASSERT_TRUE(runSync(loop, session.login("loja@example.com", kPassword, true), 20000));
    paths.clear();
    backend.on("GET /metadata/m1", 401, "{}");
    // Refusing a kept token lapses the session: it navigates to /login instead of reloading, sets
    // the lapse message and deletes the kept file.
    EXPECT_THROW(runSync(loop, api.metadataApi.getById("m1"), 20000), ApiError);

    EXPECT_EQ(paths, std::vector<std::string>{"/login"});
    const auto& s = session.state();
    EXPECT_EQ(s.mode, SessionMode::Lapsed);
    EXPECT_FALSE(s.isAuthenticated());
    EXPECT_FALSE(s.loading);
    EXPECT_EQ(s.error, "Sessão expirada — entre novamente para atualizar as músicas");
    EXPECT_FALSE(std::filesystem::exists(dir / "kept-login/token.json"));
    EXPECT_FALSE(store.get(kTokenKey));

    // Further refusals and page starts leave it lapsed.
    EXPECT_THROW(runSync(loop, api.metadataApi.getById("m1"), 20000), ApiError);
    session.startPage();
    EXPECT_EQ(session.state().mode, SessionMode::Lapsed);
    EXPECT_EQ(session.state().error, kSessionLapsedMessage);
    EXPECT_EQ(paths, std::vector<std::string>{"/login"});

    // A failed login keeps it lapsed with its own message; a login ends the lapse.
    backend.on("POST /customer/login", 500, "{}");
    EXPECT_FALSE(login());
    EXPECT_EQ(session.state().mode, SessionMode::Lapsed);
    EXPECT_EQ(session.state().error, "Request failed with status code 500");
    backend.on("POST /customer/login", 200, R"({"data":")" + kToken + R"("})");
    // An unticked successful login ends the lapse and sets ForThisPage.
    ASSERT_TRUE(login());
    EXPECT_EQ(session.state().mode, SessionMode::ForThisPage);
}
