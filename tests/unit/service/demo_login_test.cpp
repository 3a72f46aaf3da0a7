// The whole login against the demo service over loopback, with its fault
// switches: what the core stores, syncs and shows.
#include "demo_fixture.hpp"

#include "base/logger.hpp"
#include "base/run_sync.hpp"
#include "net/http_client.hpp"
#include "recording_host.hpp"
#include "service/session.hpp"
#include "support/log_capture.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

using namespace lumora;

namespace {

// The demo service (tiny catalogue) and a real core logging in to it.
struct DemoLogin : demo::test::DemoServiceTest {
    // These are built in SetUp, after DemoServiceTest::SetUp, so dir and service already exist.
    // RecordingHost wraps the real HostCommands and records each command name in calls.
    RunLoop loop;
    WorkerPool pool{2};
    net::HttpClient http;
    std::unique_ptr<host::HostCommands> real;
    std::unique_ptr<test::RecordingHost> host;
    std::unique_ptr<service::LocalStore> store;
    std::unique_ptr<service::ApiClient> api;
    std::unique_ptr<service::KeptLogin> kept;
    std::unique_ptr<service::Session> session;
    test::LogCapture logs;
    int reloads = 0;
    Signal<>::Connection onReload;

    // The data directory lives under the test's temporary directory. Some tests put a regular file
    // at this path instead.
    std::filesystem::path data() const { return dir.path() / "player"; }

    void SetUp() override {
        DemoServiceTest::SetUp();
        // The lambda calls data() each time it runs, so the host always sees the current path.
        real = std::make_unique<host::HostCommands>(loop, pool, http, [this] { return data(); });
        host = std::make_unique<test::RecordingHost>(*real);
        store = std::make_unique<service::LocalStore>(data() / "local_store.json");
        // Each object takes references to the ones built before it, so this order of construction
        // is required.
        api = std::make_unique<service::ApiClient>(loop, http, service->apiUrl(), *store, service::ApiLimits{2000, 1500});
        kept = std::make_unique<service::KeptLogin>(data() / "kept-login");
        session = std::make_unique<service::Session>(loop, *api, *store, *host, *kept);
        onReload = session->reload().connect([this] { ++reloads; });
    }
    // The reload connection is dropped before the session goes, and the session is reset before
    // api, which it holds by reference. The base TearDown runs last, after both are gone.
    void TearDown() override {
        onReload.disconnect();
        session.reset();
        api.reset();
        DemoServiceTest::TearDown();
    }

    // Runs Session::login to completion, then waits up to 10 s for background saving to finish, so
    // that file checks see what was written. The return value is the login result, not whether the
    // save succeeded.
    bool login(const std::string& password = "s3nha") {
        const bool ok = runSync(loop, session->login("ana@example.com", password), 20000);
        loop.runUntil([&] { return !session->saving(); }, 10000);
        return ok;
    }
    // Rules add to any already active, so tests clear them between cases.
    void fault(const std::string& rule) { service->faults().add(demo::parseFaultRules(demo::Json::parse(rule))); }
};

} // namespace

TEST_F(DemoLogin, StoresTheSessionSyncsTheCacheAndSavesThePreferences) {
    ASSERT_TRUE(login()) << session->state().error.value_or("");
    EXPECT_EQ(session->state().customer->name, "Loja da Ana");
    EXPECT_EQ(host->calls.front(), "get_saved_preferences");
    EXPECT_EQ(host->calls.back(), "save_preferences");

    // The saved file is the preferences exactly as the service sent them, then the stamps.
    const std::string token = store->get(service::kTokenKey).value_or("");
    const demo::Json prefs = getJson("/customer-preferences/customer/c1", token)["data"];
    const std::string saved = test::readFile(data() / "configuracoes/preferences.json");
    const auto savedJson = service::Json::parse(saved);
    // The saved file is the service's preferences text, minus its closing brace, followed by
    // ,"last_updates" as the last key. For example, {"a":1} is saved as
    // {"a":1,"last_updates":{...}}.
    EXPECT_EQ(saved.substr(0, saved.find(",\"last_updates\"")), prefs.dump().substr(0, prefs.dump().size() - 1));
    EXPECT_EQ(savedJson["last_updates"]["playlists"]["p1"], "u1");
    // The store keeps the preferences as service::Json dumps them, without the stamps.
    EXPECT_EQ(*store->get(service::kPreferencesKey), service::Json::parse(prefs.dump()).dump());

    // Second login with nothing changed: the read is the only host command of the sync.
    host->calls.clear();
    ASSERT_TRUE(login());
    EXPECT_EQ(host->calls, (std::vector<std::string>{"get_saved_preferences", "save_preferences"}));

    // Neither the token nor the password is in any log line or any file the core wrote.
    std::string everything;
    // Every file under the data directory and every captured log line are gathered into one text
    // to search.
    for (const auto& e : std::filesystem::recursive_directory_iterator(data()))
        if (e.is_regular_file()) everything += test::readFile(e.path());
    for (const auto& l : logs.lines) everything += l;
    // The search uses everything after the token's first dot.
    EXPECT_EQ(everything.find(token.substr(token.find('.') + 1)), std::string::npos);
    EXPECT_EQ(everything.find("s3nha"), std::string::npos);
}

// Each case clears the rules and then adds exactly one. The login must fail with that case's
// message and must never count as a reload. With this fixture's limits, the 4000 ms delay ends as
// a network error.
TEST_F(DemoLogin, EachFailureShowsItsMessage) {
    const struct {
        std::string rule, message;
    } cases[] = {
        {R"({"path":"/customer/login","status":201,"error":"Conta suspensa"})", "Conta suspensa"},
        {R"({"path":"/customer/login","status":201,"omit":["error"]})", "Erro ao fazer login"},
        {R"({"path":"/customer/login","status":500})", "Request failed with status code 500"},
        {R"({"path":"/customer/login","body":"<html>oops</html>"})", "Invalid token specified: must be a string"},
        {R"({"path":"/customer/login","data":"no-dots"})", "Invalid token specified: missing part #2"},
        {R"({"path":"/customer/c1","status":202})", "Erro ao buscar cliente"},
        {R"({"path":"/customer-preferences/customer/c1","result":false,"message":"Plano vencido"})", "Plano vencido"},
        {R"({"path":"/customer-preferences/customer/c1","result":false,"omit":["message"]})", "Erro ao buscar preferências do cliente"},
        {R"({"path":"/customer/login","delay_ms":4000})", "Network Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        service->faults().clear();
        fault(c.rule);
        EXPECT_FALSE(login());
        EXPECT_EQ(session->state().error, c.message);
        EXPECT_EQ(reloads, 0);
    }
    service->faults().clear();
    EXPECT_FALSE(login("wrong"));  // the service answers 401: wrong credentials, not an expired session
    EXPECT_EQ(session->state().error, "Request failed with status code 401");
    EXPECT_EQ(reloads, 0);
}

// A 401 on the preferences request, after the login answer has arrived, reloads once. It shows no
// error and removes the stored token.
TEST_F(DemoLogin, A401OnALaterRequestReloadsWithoutAMessage) {
    fault(R"({"path":"/customer-preferences/customer/*","status":401})");
    EXPECT_FALSE(login());
    EXPECT_EQ(reloads, 1);
    EXPECT_FALSE(session->state().error);
    EXPECT_FALSE(store->get(service::kTokenKey));
}

TEST_F(DemoLogin, ALoginWorksWhenTheDataDirectoryCannotBeWritten) {
    // The directory path is taken by a regular file, so saving must fail while the login still
    // succeeds.
    test::writeFile(data(), "a file, not a folder");  // no folder can be made there, even by root
    ASSERT_TRUE(login()) << session->state().error.value_or("");
    EXPECT_EQ(session->state().customer->name, "Loja da Ana");
    EXPECT_EQ(session->state().preferences->playlists.size(), 2u);
    EXPECT_TRUE(store->get(service::kCustomerKey));

    // A refused token on a later request still ends the session and reloads the views.
    fault(R"({"path":"/metadata/*","status":401})");
    EXPECT_THROW(runSync(loop, api->metadataApi.getById("m1"), 20000), service::ApiError);
    EXPECT_EQ(reloads, 1);
    EXPECT_FALSE(session->state().isAuthenticated());
    EXPECT_FALSE(store->get(service::kTokenKey));
    EXPECT_FALSE(store->get(service::kCustomerKey));

    service->faults().clear();
    ASSERT_TRUE(login());
    // Logging out also removes the stored preferences.
    session->logout();
    EXPECT_FALSE(session->state().isAuthenticated());
    EXPECT_FALSE(store->get(service::kPreferencesKey));
}

TEST_F(DemoLogin, TheToolLogsInAndPrintsWhatItFound) {
    const std::vector<std::string> env = {"LUMORA_DATA_DIR=" + data().string()};
    // The tool reads the password from stdin and takes its data directory from LUMORA_DATA_DIR.
    // Its first line of stdout is the customer name.
    const auto ok = test::runProcess({LUMORA_TOOL, "login", "--api-url", service->apiUrl(), "--email", "ana@example.com"}, env, "s3nha\n");
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out.substr(0, ok.out.find('\n')), "name: Loja da Ana");
    EXPECT_NE(ok.out.find("playlists: 2\n"), std::string::npos);
    EXPECT_NE(test::readFile(data() / "configuracoes/preferences.json").find("\"last_updates\""), std::string::npos);

    const auto bad = test::runProcess({LUMORA_TOOL, "login", "--api-url", service->apiUrl(), "--email", "ana@example.com"}, env, "nope\n");
    EXPECT_EQ(bad.status, 1);
    // A failure exits with status 1 and writes only the error text and a newline to stderr.
    EXPECT_EQ(bad.err, "Request failed with status code 401\n");

    // A refused token after the login answer: the tool says what happened.
    fault(R"({"path":"/customer-preferences/customer/*","status":401})");
    const auto refused = test::runProcess({LUMORA_TOOL, "login", "--api-url", service->apiUrl(), "--email", "ana@example.com"}, env, "s3nha\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Request failed with status code 401\n");
    service->faults().clear();

    // A data directory that cannot be written does not stop the login.
    const std::filesystem::path blocked = dir.path() / "blocked";
    // The data directory path is taken by a regular file here, so the tool cannot save there, yet
    // it must still exit 0 and print the customer.
    test::writeFile(blocked, "a file, not a folder");
    const auto unsaved = test::runProcess({LUMORA_TOOL, "login", "--api-url", service->apiUrl(), "--email", "ana@example.com"},
                                          {"LUMORA_DATA_DIR=" + blocked.string()}, "s3nha\n");
    EXPECT_EQ(unsaved.status, 0) << unsaved.err;
    EXPECT_EQ(unsaved.out.substr(0, unsaved.out.find('\n')), "name: Loja da Ana");
}
