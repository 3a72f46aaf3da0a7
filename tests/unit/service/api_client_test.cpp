/*
 * Tests ApiClient against a local fake backend. The areas covered are URL joining and path-segment
 * encoding, the headers sent and the token read from LocalStore, each operation's own success test
 * and fallback message, the unauthorized signal on 401, and which failures count as unreachable.
 * The fixture points the client at the backend URL plus "//", so every request also goes through
 * joinUrl's slash trimming. Requests are run to completion on the fixture's RunLoop through runApi
 * and apiFailure. The backend records every request so that tests can check headers, paths,
 * queries and bodies afterwards.
 */
#include "service/api_client.hpp"

#include "api_run.hpp"
#include "fake_backend.hpp"
#include "net/http_client.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace lumora;
using namespace lumora::service;
using lumora::test::FakeBackend;

namespace {

// Members are built in declaration order. The store must exist before api, which holds it, and api
// before the reload connection, which connects to api's unauthorized() signal. reloads counts how
// many times that signal is emitted.
struct ApiClientTest : ::testing::Test {
    FakeBackend backend;
    test::TempDir data;
    RunLoop loop;
    net::HttpClient http;
    LocalStore store{data.path() / "local_store.json"};
    ApiClient api{loop, http, backend.url() + "//", store, ApiLimits{2000, 1000}};
    int reloads = 0;
    Signal<>::Connection reload = api.unauthorized().connect([this] { ++reloads; });

    // run returns the payload and throws ApiError on failure. failure returns the error text, or
    // "no failure" if the call succeeded.
    Json run(Task<Json> t) { return test::runApi(loop, std::move(t)); }
    std::string failure(Task<Json> t) { return test::apiFailure(loop, std::move(t)); }
};

} // namespace

// joinUrl reduces any run of slashes between the base and the path to one. pathSegment keeps only
// unreserved characters and percent-encodes the rest, including '/', '?', '=' and '#'. It also
// encodes ".." in full as %2E%2E, so an identifier can never act as a parent segment. Non-ASCII
// text is encoded as its UTF-8 bytes: é becomes %C3%A9 and a space becomes %20.
TEST_F(ApiClientTest, JoinsUrlsAndEncodesIdentifiersAsOneSegment) {
    EXPECT_EQ(ApiClient::joinUrl("https://x.test/", "/customer/1"), "https://x.test/customer/1");
    EXPECT_EQ(ApiClient::joinUrl("https://x.test///", "customer"), "https://x.test/customer");
    EXPECT_EQ(ApiClient::pathSegment("a-1_b.c~"), "a-1_b.c~");
    EXPECT_EQ(ApiClient::pathSegment("../admin?x=1#f"), "..%2Fadmin%3Fx%3D1%23f");
    EXPECT_EQ(ApiClient::pathSegment(".."), "%2E%2E");
    EXPECT_EQ(ApiClient::pathSegment("é 1"), "%C3%A9%201");
}

// The token is read from the store on each request. With no token, or an empty one, no
// Authorization header is sent; with a token, the header is "Bearer " plus the stored text.
TEST_F(ApiClientTest, SendsTheTokenOnlyWhenThereIsOneAndTheBodyAsJson) {
    backend.on("GET /customer/7", 200, R"({"data":{"id":7,"name":"Loja"}})");
    backend.on("POST /customer/login", 200, R"({"data":"tok"})");
    EXPECT_EQ(run(api.customerApi.getById("7"))["name"], "Loja");
    store.set(kTokenKey, "abc.def");
    run(api.customerApi.getById("7"));
    store.set(kTokenKey, "");
    run(api.customerApi.getById("7"));
    // The password's quote must come out JSON-escaped in the request body.
    EXPECT_EQ(run(api.customerApi.login("a@b.c", "pw\"1")), "tok");

    const auto r = backend.requests();
    ASSERT_EQ(r.size(), 4u);  // the same call twice sends two requests
    EXPECT_EQ(r[0].authorization, "");
    EXPECT_EQ(r[1].authorization, "Bearer abc.def");
    EXPECT_EQ(r[2].authorization, "");
    // A GET carries the Accept list but no Content-Type. Only the POST with a body gets
    // application/json.
    EXPECT_EQ(r[0].accept, "application/json, text/plain, */*");
    EXPECT_EQ(r[0].contentType, "");
    EXPECT_EQ(r[3].body, R"({"email":"a@b.c","password":"pw\"1"})");
    EXPECT_EQ(r[3].contentType, "application/json");
}

// The table shows each operation's rules. login succeeds only on 200; a non-JSON body on 200 gives
// a null payload. Preferences need a truthy "result" (true or 1), on 200 or 201, and otherwise use
// "message" or the fallback, ignoring "error". Metadata getById returns "data" if present, else
// the whole body. Any 4xx or 5xx gives the generic status message, whatever the body says.
TEST_F(ApiClientTest, EachOperationAppliesItsSuccessTestAndMessages) {
    using Call = std::function<Task<Json>(ApiClient&)>;
    const struct {
        std::string route;
        int status;
        std::string body;
        Call call;
        std::string expected;  // the payload's dump, or "!" and the failure message
    } cases[] = {
        {"POST /customer/login", 200, R"({"data":"t.o.k"})", [](ApiClient& a) { return a.customerApi.login("e", "p"); }, R"("t.o.k")"},
        {"POST /customer/login", 201, R"({"data":"t","error":"Senha errada"})", [](ApiClient& a) { return a.customerApi.login("e", "p"); }, "!Senha errada"},
        {"POST /customer/login", 201, R"({"data":"t"})", [](ApiClient& a) { return a.customerApi.login("e", "p"); }, "!Erro ao fazer login"},
        {"POST /customer/login", 200, "not json", [](ApiClient& a) { return a.customerApi.login("e", "p"); }, "null"},
        {"POST /customer/login", 500, R"({"error":"ignored"})", [](ApiClient& a) { return a.customerApi.login("e", "p"); }, "!Request failed with status code 500"},
        {"GET /customer/1", 202, "<html>", [](ApiClient& a) { return a.customerApi.getById("1"); }, "!Erro ao buscar cliente"},
        {"GET /customer-preferences/customer/1", 200, R"({"result":true,"data":{"playlists":[]}})", [](ApiClient& a) { return a.customerPreferencesApi.getByCustomerId("1"); }, R"({"playlists":[]})"},
        {"GET /customer-preferences/customer/1", 201, R"({"result":1,"data":{}})", [](ApiClient& a) { return a.customerPreferencesApi.getByCustomerId("1"); }, "{}"},
        {"GET /customer-preferences/customer/1", 200, R"({"result":false,"message":"Sem plano"})", [](ApiClient& a) { return a.customerPreferencesApi.getByCustomerId("1"); }, "!Sem plano"},
        {"GET /customer-preferences/customer/1", 200, R"({"data":{},"error":"not read"})", [](ApiClient& a) { return a.customerPreferencesApi.getByCustomerId("1"); }, "!Erro ao buscar preferências do cliente"},
        {"GET /playlist-item/playlist/p", 200, R"({"data":[{"type":1}]})", [](ApiClient& a) { return a.playlistItemApi.getItemsByPlaylistId("p"); }, R"([{"type":1}])"},
        {"GET /playlist-item/playlist/p", 204, "", [](ApiClient& a) { return a.playlistItemApi.getItemsByPlaylistId("p"); }, "!Erro ao buscar itens da playlist"},
        {"GET /metadata/m", 200, R"({"data":{"title":"A"}})", [](ApiClient& a) { return a.metadataApi.getById("m"); }, R"({"title":"A"})"},
        {"GET /metadata/m", 200, R"({"title":"Top"})", [](ApiClient& a) { return a.metadataApi.getById("m"); }, R"({"title":"Top"})"},
        {"GET /metadata/m", 404, R"({"error":"x"})", [](ApiClient& a) { return a.metadataApi.getById("m"); }, "!Request failed with status code 404"},
        {"GET /metadata/download/m", 200, R"({"url":"http://cdn/x.mp3"})", [](ApiClient& a) { return a.metadataApi.getDownloadById("m"); }, R"({"url":"http://cdn/x.mp3"})"},
        {"GET /metadata", 200, R"({"data":[],"total":0})", [](ApiClient& a) { return a.metadataApi.getAll(3); }, R"({"data":[],"total":0})"},
        {"POST /metadata/calling", 200, R"({"data":{"id":"c9"}})", [](ApiClient& a) { return a.metadataApi.createCalling({"Atenção", "cliente"}); }, R"({"id":"c9"})"},
        {"POST /metadata/calling", 200, R"({"error":"ignored on 200"})", [](ApiClient& a) { return a.metadataApi.createCalling({}); }, R"({"error":"ignored on 200"})"},
        {"POST /metadata/calling", 201, R"({})", [](ApiClient& a) { return a.metadataApi.createCalling({"x"}); }, "!Erro ao criar chamada"},
    };
    for (const auto& c : cases) {
        // The same route is registered several times, and each case relies on its latest
        // registration being the one that answers.
        backend.on(c.route, c.status, c.body);
        // Every expected string in the table is non-empty, which front() requires.
        if (c.expected.front() == '!')
            EXPECT_EQ(failure(c.call(api)), c.expected.substr(1)) << c.route << " " << c.body;
        else
            EXPECT_EQ(run(c.call(api)).dump(), c.expected) << c.route << " " << c.body;
    }
    const auto r = backend.requests();
    // getAll(3) must send the offset as given, with a limit of 10.
    const auto paging = std::find_if(r.begin(), r.end(), [](const auto& q) { return q.path == "/metadata"; });
    ASSERT_NE(paging, r.end());
    EXPECT_EQ(paging->query, "offset=3&limit=10");
    const auto calling = std::find_if(r.begin(), r.end(), [](const auto& q) { return q.path == "/metadata/calling"; });
    EXPECT_EQ(calling->body, R"({"chunks":["Atenção","cliente"]})");
    // Statuses 404 and 500 fail the call but do not emit unauthorized; only a 401 on a non-login
    // call does.
    EXPECT_EQ(reloads, 0);
}

// A 401 on an ordinary call emits unauthorized once, but ApiClient leaves the stored token and
// customer in place. Clearing them is left to whoever listens.
TEST_F(ApiClientTest, A401IsSignalledAndTheStoredSessionIsLeftToTheSession) {
    store.set(kTokenKey, "t");
    store.set(kCustomerKey, R"({"name":"Loja"})");
    backend.on("GET /metadata/1", 401, R"({"error":"expired"})");
    EXPECT_EQ(failure(api.metadataApi.getById("1")), "Request failed with status code 401");
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(store.get(kTokenKey), "t");
    EXPECT_TRUE(store.get(kCustomerKey));
}

// A 401 answer to login itself fails the call without emitting unauthorized.
TEST_F(ApiClientTest, AWrongPasswordIsALoginFailureNotAnExpiredSession) {
    store.set(kCustomerKey, R"({"name":"Loja"})");
    backend.on("POST /customer/login", 401, R"({"error":"Credenciais inválidas"})");
    EXPECT_EQ(failure(api.customerApi.login("e", "wrong")), "Request failed with status code 401");
    EXPECT_EQ(reloads, 0);
    EXPECT_TRUE(store.get(kCustomerKey));
}

TEST_F(ApiClientTest, NoAnswerIsANetworkError) {
    // Port 1 on loopback is expected to refuse the connection. This client is built without
    // ApiLimits.
    ApiClient nowhere(loop, http, "http://127.0.0.1:1", store);
    EXPECT_EQ(failure(nowhere.customerApi.getById("1")), "Network Error");
    // A service that accepts the connection and never answers ends at the time limit.
    backend.on("GET /customer/slow", 200, R"({"data":{}})", 10'000);
    // The backend waits 10,000 ms before answering, which is longer than the fixture's limits
    // allow, so the call ends as a network error.
    EXPECT_EQ(failure(api.customerApi.getById("slow")), "Network Error");
}

// Only a service that could not be reached or could not answer is worth trying again later.
TEST_F(ApiClientTest, UnreachableIsNoConnectionATimeOutOrA5xx) {
    // Returns the caught ApiError's unreachable() flag. A call that succeeds is recorded as a test
    // failure, and the lambda then returns false.
    auto unreachable = [this](ApiClient& client, const std::string& id) {
        try {
            run(client.customerApi.getById(id));
        } catch (const ApiError& e) {
            return e.unreachable();
        }
        ADD_FAILURE() << id << " did not fail";
        return false;
    };
    ApiClient nowhere(loop, http, "http://127.0.0.1:1", store);
    EXPECT_TRUE(unreachable(nowhere, "1"));
    backend.on("GET /customer/slow", 200, R"({"data":{}})", 10'000);
    EXPECT_TRUE(unreachable(api, "slow"));
    const struct {
        int status;
        bool unreachable;
    } cases[] = {{500, true}, {502, true}, {503, true}, {599, true}, {401, false}, {403, false}, {404, false}, {429, false}, {202, false}};
    for (const auto& c : cases) {
        backend.on("GET /customer/s", c.status, R"({"error":"x"})");
        EXPECT_EQ(unreachable(api, "s"), c.unreachable) << c.status;
    }
}
