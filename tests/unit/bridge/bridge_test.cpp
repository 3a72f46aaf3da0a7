#include "bridge/view_bridge.hpp"

#include "base/run_sync.hpp"
#include "fake_backend.hpp"
#include "net/http_client.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace lumora;
using namespace lumora::bridge;

namespace {

struct BridgeTest : ::testing::Test {
    test::FakeBackend backend;
    test::TempDir data;
    RunLoop loop;
    WorkerPool pool{2};
    net::HttpClient http;
    host::HostCommands host{loop, pool, http, [this] { return data.path(); }};
    service::LocalStore store{data.path() / "local_store.json"};
    service::ApiClient api{loop, http, backend.url(), store};
    service::Session session{api, store, host};
    ViewBridge bridge{session, store};
    std::vector<Json> pushes;
    int view = bridge.attach([this](const std::string& m) { pushes.push_back(Json::parse(m)); });
    int handlerRuns = 0;

    BridgeTest() {
        bridge.actions().add("test.echo", {{"s", ArgType::String}, {"n", ArgType::Number}, {"b", ArgType::Boolean}},
                             [this](const Json& args) -> Task<Json> {
                                 ++handlerRuns;
                                 co_return args;
                             });
    }
    Json call(const std::string& request) { return Json::parse(runSync(loop, bridge.answer(request), 20000)); }
};

std::string token() {
    // {"sub":"c1"}
    return "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJjMSJ9.c2ln";
}

} // namespace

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
    };
    for (const auto& c : cases) {
        const Json answer = call(c.request);
        EXPECT_EQ(answer.value("error", ""), c.error) << c.request;
        EXPECT_FALSE(answer.contains("ok")) << c.request;
    }
    EXPECT_EQ(handlerRuns, 0);
    EXPECT_TRUE(backend.requests().empty());
    EXPECT_EQ(call(R"({"id":11,"call":"test.echo","args":{"s":"x","n":1.5,"b":false,"extra":[]}})"),
              Json::parse(R"({"id":11,"ok":{"s":"x","n":1.5,"b":false,"extra":[]}})"));
}

TEST_F(BridgeTest, ALoginThroughTheBridgePushesStateAndNavigationButNeverTheToken) {
    backend.on("POST /customer/login", 200, R"({"data":")" + token() + R"("})");
    backend.on("GET /customer/c1", 200, R"({"data":{"id":"c1","name":"Café Central","logo":"http://x/l.png"}})");
    backend.on("GET /customer-preferences/customer/c1", 200, R"({"result":true,"data":{}})");

    const Json ready = call(R"({"id":1,"call":"view.ready"})");
    EXPECT_EQ(ready["ok"]["session"], Json::parse(
        R"({"isAuthenticated":false,"loading":false,"error":null,"customer":null,"hasPreferences":false})"));
    pushes.clear();

    EXPECT_EQ(call(R"({"id":2,"call":"session.login","args":{"email":"a@b.c","password":"pw-123456"}})"),
              Json::parse(R"({"id":2,"ok":true})"));
    ASSERT_GE(pushes.size(), 3u);
    EXPECT_EQ(pushes.front(), Json::parse(R"({"topic":"session","state":{"isAuthenticated":false,"loading":true,"error":null,"customer":null,"hasPreferences":false}})"));
    EXPECT_EQ(pushes[pushes.size() - 2]["state"]["customer"]["name"], "Café Central");
    EXPECT_EQ(pushes.back(), Json::parse(R"({"topic":"navigate","state":{"path":"/player"}})"));
    for (const Json& p : pushes) {
        EXPECT_EQ(p.dump().find(token()), std::string::npos);
        EXPECT_EQ(p.dump().find("pw-123456"), std::string::npos);
    }

    // A page that starts again needs a fresh login.
    call(R"({"id":3,"call":"view.ready"})");
    EXPECT_FALSE(session.state().isAuthenticated);
    EXPECT_FALSE(store.get(service::kTokenKey));

    // A refused token later reloads every view at "/".
    store.set(service::kTokenKey, token());
    backend.on("GET /customer/c1", 401, "{}");
    pushes.clear();
    EXPECT_EQ(call(R"({"id":4,"call":"session.login","args":{"email":"a@b.c","password":"x"}})")["ok"], false);
    EXPECT_EQ(pushes.back(), Json::parse(R"({"topic":"reload","state":{"path":"/"}})"));

    bridge.detach(view);
    pushes.clear();
    call(R"({"id":5,"call":"session.logout"})");
    EXPECT_TRUE(pushes.empty());
}
