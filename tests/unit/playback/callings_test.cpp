// Callings: the whole announcement against the demo service over loopback
// (real API client, real downloads into a temporary data folder), every
// failure's message, and the one-at-a-time rule on a scripted backend.
#include "playback/callings.hpp"

#include "base/event_loop.hpp"
#include "base/run_sync.hpp"
#include "base/worker_pool.hpp"
#include "fakes/scripted_backend.hpp"
#include "net/http_client.hpp"
#include "service/local_store.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "unit/demo/demo_fixture.hpp"
#include "unit/service/fake_backend.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

using namespace lumora;
using namespace lumora::playback;
namespace fs = std::filesystem;

namespace {

// The core's side of a calling, talking to the service at `apiUrl` and
// storing into `dataDir`: what playCalling received is kept in `played`.
struct Core {
    // Members are built in declaration order, so dir, loop, pool and http all exist before host,
    // store and api take them, and played exists before any calling can finish; the host's
    // callback reads dir each time it is asked for the data folder.
    Core(const std::string& apiUrl, const fs::path& dataDir)
        : dir(dataDir),
          host(loop, pool, http, [this] { return dir; }),
          store(dataDir / "local_store.json"),
          api(loop, http, apiUrl, store),
          backend(api, host),
          callings(backend, [this](const std::string& path) { played.push_back(path); }) {}

    // The message of the failure, or none on success.
    std::optional<std::string> announce(const std::string& text) {
        // Runs the whole announcement on the loop with a 30000 limit; a failure derived from
        // std::runtime_error becomes the returned message, and any other exception leaves the
        // test.
        try {
            runSync(loop, callings.announce(text), 30000);
            return std::nullopt;
        } catch (const std::runtime_error& e) {
            return e.what();
        }
    }
    // Lists only the file names directly in the calls folder; if the folder was never made, the
    // list is empty, so "nothing stored" checks pass either way.
    std::vector<std::string> callFiles() const {
        std::vector<std::string> out;
        if (fs::exists(dir / "musicas/calls"))
            for (const auto& e : fs::directory_iterator(dir / "musicas/calls")) out.push_back(e.path().filename().string());
        return out;
    }

    fs::path dir;
    RunLoop loop;
    WorkerPool pool{2};
    net::HttpClient http;
    host::HostCommands host;
    service::LocalStore store;
    service::ApiClient api;
    ServiceBackend backend;
    Callings callings;
    std::vector<std::string> played;
};

// The demo service (tiny catalogue) with a logged-in core.
struct DemoCallings : demo::test::DemoServiceTest {
    // Held by pointer so SetUp can build it once the base fixture has the service's URL and
    // folder, and TearDown can destroy it before the service goes away.
    std::unique_ptr<Core> core;
    std::string token;
    int unauthorized = 0;
    Signal<>::Connection onUnauthorized;

    void SetUp() override {
        DemoServiceTest::SetUp();
        core = std::make_unique<Core>(service->apiUrl(), dir.path() / "player");
        token = login();
        // Stores the logged-in token where the API client looks for it, so the calling requests
        // are authorised.
        core->store.set(service::kTokenKey, token);
        // Counts how often the API client signals an unauthorised answer; only one case below
        // should cause it.
        onUnauthorized = core->api.unauthorized().connect([this] { ++unauthorized; });
    }
    void TearDown() override {
        // Disconnects while core, and with it the signal's owner, still exists.
        onUnauthorized.disconnect();
        core.reset();
        DemoServiceTest::TearDown();
    }
    // Adds the parsed rules to the service's fault list; the failure test clears the list before
    // each case, so one rule applies at a time.
    void fault(const std::string& rule) { service->faults().add(demo::parseFaultRules(demo::Json::parse(rule))); }
    int totalRequests() const { return control("GET", "/_control/stats")["data"]["total"].get<int>(); }
};

TEST_F(DemoCallings, EachCallingIsDownloadedIntoCallsAndHandedToThePlayer) {
    ASSERT_EQ(core->announce("Atenção: cliente do carro ABC-1234, compareça ao caixa"), std::nullopt);
    // Surrounding whitespace alone does not make the text blank, so this second calling is still
    // sent.
    ASSERT_EQ(core->announce("\n\tSegunda chamada  "), std::nullopt);

    ASSERT_EQ(core->played.size(), 2u);
    EXPECT_NE(core->played[0], core->played[1]);
    for (const auto& played : core->played) {
        SCOPED_TRACE(played);
        const fs::path file(played);
        EXPECT_EQ(file.parent_path(), core->dir / "musicas" / "calls");
        // The file's stem is the calling's identifier, which the checks below look up on the
        // service.
        const std::string id = file.stem().string();
        EXPECT_EQ(file.extension(), ".mp3");
        // The file is the service's calling of that identifier, whole and playable.
        EXPECT_EQ(getJson("/metadata/" + id, token)["data"]["title"], "Chamada");
        const std::string bytes = lumora::test::readFile(file);
        // Fetched with an empty token, so the comparison is with the file the service serves
        // directly.
        EXPECT_EQ(bytes, get("/files/" + id + ".mp3", "")->body);
        const auto decoded = demo::test::decodeMp3(bytes);
        EXPECT_TRUE(decoded.ok) << decoded.error;
    }
    EXPECT_EQ(core->callFiles().size(), 2u);
    // One create request for each announcement.
    EXPECT_EQ(requestsFor("/metadata/calling"), 2);
}

TEST_F(DemoCallings, BlankTextSendsNothing) {
    const int before = totalRequests();
    // Empty and all-whitespace texts each end successfully without any request, playback or file.
    for (const char* text : {"", "   ", " \t\r\n "}) EXPECT_EQ(core->announce(text), std::nullopt) << '"' << text << '"';
    EXPECT_EQ(totalRequests(), before);
    EXPECT_TRUE(core->played.empty());
    EXPECT_TRUE(core->callFiles().empty());
}

TEST_F(DemoCallings, EachFailureShowsItsMessageAndPlaysNothing) {
    // Each rule breaks one step (create, download lookup or file fetch) and pairs it with the
    // message announce must give: an HTTP error status gives "Request failed with status code N",
    // an "error" field is shown as given, and a failed file fetch gives "Erro ao criar chamada"
    // whatever the cause.
    const struct {
        std::string rule, message;
    } cases[] = {
        {R"({"path":"/metadata/calling","status":500})", "Request failed with status code 500"},
        {R"({"path":"/metadata/calling","status":201,"error":"Texto recusado"})", "Texto recusado"},
        {R"({"path":"/metadata/calling","status":201})", "Erro ao criar chamada"},
        {R"({"path":"/metadata/calling","data":{"title":"Chamada","artist":""}})", "Resposta inválida do servidor"},
        {R"({"path":"/metadata/calling","body":"<html>ok</html>"})", "Resposta inválida do servidor"},
        {R"({"path":"/metadata/download/*","status":404})", "Request failed with status code 404"},
        {R"({"path":"/metadata/download/*","status":202,"error":"Arquivo em preparo"})", "Arquivo em preparo"},
        {R"({"path":"/metadata/download/*","status":202})", "Erro ao buscar metadata"},
        {R"({"path":"/metadata/download/*","data":{}})", "URL de download não encontrada"},
        {R"({"path":"/metadata/download/*","data":{"url":""}})", "URL de download não encontrada"},
        {R"({"path":"/files/*","status":404})", "Erro ao criar chamada"},
        {R"({"path":"/files/*","reset_after_bytes":512})", "Erro ao criar chamada"},
        {R"({"path":"/metadata/calling","status":401})", "Request failed with status code 401"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // Clears the previous case's rule before adding this one.
        service->faults().clear();
        fault(c.rule);
        core->store.set(service::kTokenKey, token);  // a 401 drops it
        EXPECT_EQ(core->announce("Atenção"), c.message);
    }
    EXPECT_EQ(unauthorized, 1);  // the 401 alone asked for a fresh start

    // No answer at all from the service.
    service->faults().clear();
    core->store.set(service::kTokenKey, token);
    // With the service stopped, no answer arrives at all and the message is "Network Error".
    stopService();
    EXPECT_EQ(core->announce("Atenção"), "Network Error");

    // No case, whatever step failed, handed a file to the player or left one in the calls folder.
    EXPECT_TRUE(core->played.empty());
    EXPECT_TRUE(core->callFiles().empty());
}

// A scripted service on loopback: what exactly goes out for a calling.
TEST(CallingsRequest, SendsTheTrimmedTextAsItsOneChunk) {
    lumora::test::FakeBackend fake;
    lumora::test::TempDir dir;
    fake.on("POST /metadata/calling", 200, R"({"data":{"id":77,"title":"Chamada"}})");
    // The download answer points back at the fake's own file route, so the third request also
    // reaches it.
    fake.on("GET /metadata/download/77", 200, R"({"url":")" + fake.url() + R"(/files/77.mp3"})");
    fake.on("GET /files/77.mp3", 200, "not really audio");
    Core core(fake.url(), dir.path());

    ASSERT_EQ(core.announce(" \t Olá, mundo \"1\"\n\n"), std::nullopt);
    EXPECT_EQ(fake.paths(), (std::vector<std::string>{"POST /metadata/calling", "GET /metadata/download/77", "GET /files/77.mp3"}));
    const auto create = fake.requests().front();
    // Only the trimmed text goes out, as the single chunk, with its inner quotes escaped as JSON
    // needs.
    EXPECT_EQ(create.body, R"({"chunks":["Olá, mundo \"1\""]})");
    EXPECT_EQ(create.contentType, "application/json");
    EXPECT_EQ(core.played, (std::vector<std::string>{(dir.path() / "musicas/calls/77.mp3").string()}));
    EXPECT_EQ(lumora::test::readFile(dir.path() / "musicas/calls/77.mp3"), "not really audio");
}

// The host's failure is no message for the operator, but the log says what it
// was: here the calls folder cannot be made, as on a full or read-only disk.
TEST(CallingsRequest, AFileThatCannotBeStoredShowsTheFallbackAndLogsItsCause) {
    lumora::test::FakeBackend fake;
    lumora::test::TempDir dir;
    fake.on("POST /metadata/calling", 200, R"({"data":{"id":77,"title":"Chamada"}})");
    fake.on("GET /metadata/download/77", 200, R"({"url":")" + fake.url() + R"(/files/77.mp3"})");
    fake.on("GET /files/77.mp3", 200, "not really audio");
    // A plain file occupies the folder's path, so making the calls folder fails with
    // not_a_directory.
    lumora::test::writeFile(dir.path() / "musicas/calls", "a file where the folder goes");
    Core core(fake.url(), dir.path());
    const std::string token = "header.payload-of-the-token.signature";
    core.store.set(service::kTokenKey, token);
    lumora::test::LogCapture log;

    EXPECT_EQ(core.announce("Olá"), "Erro ao criar chamada");
    EXPECT_TRUE(core.played.empty());
    // Built through the standard error category, so the expected log text matches the platform's
    // own wording.
    const std::string cause = std::make_error_code(std::errc::not_a_directory).message();
    EXPECT_TRUE(log.has("[ERROR] [callings] Erro ao criar chamada " + cause)) << ::testing::PrintToString(log.lines);
    // No log line may contain the stored token.
    for (const std::string& line : log.lines) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

// Callings on the scripted backend, every answer 100 ms of virtual time later;
// each announcement runs in a scope of its own and records how it ended.
struct CallingsInTurn : ::testing::Test {
    // Virtual time: answers arrive only when advance() moves the clock past their delay.
    ManualLoop loop;
    fakes::ScriptedBackend backend{loop};
    std::vector<std::string> played;
    Callings callings{backend, [this](const std::string& path) { played.push_back(path); }};
    std::map<std::string, std::string> outcome;  // text -> "ok" or the message
    // Keyed by text; erasing an entry destroys that scope and with it the announcement it runs.
    std::map<std::string, std::unique_ptr<TaskScope>> scopes;

    // A whole calling is three backend answers (create, URL, download), so a successful one takes
    // 300 ms of virtual time.
    void SetUp() override { backend.delayMs = 100; }
    void start(const std::string& text) {
        auto& scope = scopes[text] = std::make_unique<TaskScope>();
        auto body = [](Callings& c, std::string text, std::map<std::string, std::string>& outcome) -> Task<void> {
            co_await c.announce(text);
            outcome[text] = "ok";
        };
        // Records the message of any std::exception the announcement throws, in place of "ok".
        scope->spawn(body(callings, text, outcome), [this, text](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                outcome[text] = ex.what();
            }
        });
    }
    static std::string file(const std::string& id) { return fakes::ScriptedBackend::pathOf("calls", id); }
};

TEST_F(CallingsInTurn, ASecondAnnouncementWaitsForTheFirstToEnd) {
    start("primeira");
    start("segunda");
    start("terceira");
    // Only the first announcement has reached the backend; the other two wait.
    EXPECT_EQ(backend.calls, (std::vector<std::string>{"calling primeira"}));

    // At 299 ms all three requests of the first calling are out but the download's answer, due at
    // 300, is not.
    loop.advance(299);
    EXPECT_EQ(backend.calls, (std::vector<std::string>{"calling primeira", "url call-1", "download calls/call-1"}));
    EXPECT_TRUE(played.empty());
    // The second starts once the first has handed its file over, not before.
    loop.advance(1);
    EXPECT_EQ(played, (std::vector<std::string>{file("call-1")}));
    EXPECT_EQ(outcome["primeira"], "ok");
    EXPECT_EQ(backend.calls.back(), "calling segunda");

    // A failure ends an announcement too; the next one then runs.
    backend.failingDownloads.insert("call-2");
    backend.withoutUrl.insert("call-3");
    // Segunda starts at 300 and fails at its download at 600, so terceira starts then; 200 ms more
    // bring its create and URL answers, and the missing URL ends it before any download.
    loop.advance(300);
    EXPECT_EQ(outcome["segunda"], "Erro ao criar chamada");
    EXPECT_EQ(backend.calls.back(), "calling terceira");
    loop.advance(200);
    EXPECT_EQ(outcome["terceira"], "URL de download não encontrada");
    EXPECT_EQ(backend.count("calling "), 3);

    // Nothing is under way any more: a new one starts at once.
    start("quarta");
    // Nothing is running, so the calling goes out within start() itself, before any time passes.
    EXPECT_EQ(backend.calls.back(), "calling quarta");
    loop.advance(300);
    EXPECT_EQ(outcome["quarta"], "ok");
    // Only the successful callings reached the player; segunda's and terceira's failures added
    // nothing.
    EXPECT_EQ(played, (std::vector<std::string>{file("call-1"), file("call-4")}));
}

TEST_F(CallingsInTurn, AnAnnouncementDestroyedWhileWaitingOrRunningFreesItsPlace) {
    start("primeira");
    start("segunda");
    start("terceira");
    // Erasing the waiting announcement removes it from the line, so terceira follows primeira
    // directly.
    scopes.erase("segunda");  // destroyed while waiting
    loop.advance(300);
    EXPECT_EQ(backend.calls.back(), "calling terceira");

    // Destroying the running announcement frees its place at once, so quarta starts without any
    // time passing.
    scopes.erase("terceira");  // destroyed while running
    start("quarta");
    EXPECT_EQ(backend.calls.back(), "calling quarta");
    loop.advance(300);
    EXPECT_EQ(played, (std::vector<std::string>{file("call-1"), file("call-2")}));
    // Destroyed announcements record no outcome, neither success nor failure.
    EXPECT_EQ(outcome.count("segunda") + outcome.count("terceira"), 0u);
    EXPECT_EQ(backend.count("calling segunda"), 0);
}

TEST_F(CallingsInTurn, AWaiterStartsWhenTheRunningOneIsDestroyed) {
    start("primeira");
    start("segunda");
    // Destroying the running one lets the waiter start synchronously, before the loop advances.
    scopes.erase("primeira");
    EXPECT_EQ(backend.calls.back(), "calling segunda");
    loop.advance(300);
    EXPECT_EQ(outcome["segunda"], "ok");
    EXPECT_EQ(played, (std::vector<std::string>{file("call-1")}));
}

} // namespace
