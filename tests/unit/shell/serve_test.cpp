// Serve mode over real HTTP: the secret, the pages, the bridge and its pushes.
#include "shell/serve_server.hpp"

#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>

using namespace lumora;
using namespace lumora::shell;

namespace {

struct ServeTest : ::testing::Test {
    test::TempDir data;
    std::unique_ptr<Core> core;
    std::unique_ptr<ServeServer> server;
    std::thread thread;
    int port = 0;
    const std::string secret = makeSecret();

    ServeTest() {
        setenv("LUMORA_DATA_DIR", data.path().c_str(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);  // no sound card needed
        core = std::make_unique<Core>(Core::Options{"http://127.0.0.1:9"});  // nothing listens there
        server = std::make_unique<ServeServer>(*core, secret);
        port = server->bind(0);
        thread = std::thread([this] { server->listen(); });
    }
    ~ServeTest() override {
        server->stop();
        thread.join();
        server.reset();
        core.reset();
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("LUMORA_DATA_DIR");
    }
    httplib::Client client() {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(10);
        return c;
    }
    httplib::Headers withCookie() const { return {{"Cookie", "lumora_key=" + secret}}; }
};

} // namespace

TEST_F(ServeTest, EveryRequestNeedsTheSecret) {
    auto c = client();
    for (const char* path : {"/", "/index.html", "/player", "/bridge/events", "/?key=wrong"})
        EXPECT_EQ(c.Get(path)->status, 401) << path;
    EXPECT_EQ(c.Post("/bridge/call", R"({"id":1,"call":"view.ready"})", "application/json")->status, 401);
    EXPECT_EQ(c.Get("/", {{"Cookie", "lumora_key=" + secret.substr(1) + "x"}})->status, 401);

    const auto first = c.Get(("/?key=" + secret).c_str());
    ASSERT_EQ(first->status, 200);
    EXPECT_EQ(first->get_header_value("Set-Cookie"), "lumora_key=" + secret + "; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_EQ(c.Get("/", withCookie())->status, 200);
}

TEST_F(ServeTest, EveryPathThatIsNoFileAnswersThePage) {
    auto c = client();
    const auto page = c.Get("/index.html", withCookie());
    ASSERT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    for (const char* path : {"/", "/login", "/player", "/no/such/route"}) {
        const auto r = c.Get(path, withCookie());
        EXPECT_EQ(r->status, 200) << path;
        EXPECT_EQ(r->body, page->body) << path;
    }
}

TEST_F(ServeTest, CallsAreAnsweredAndPushesArriveOnTheEventStream) {
    std::mutex mutex;
    std::string events;  // guarded by mutex
    std::atomic<bool> gotFailure{false};
    std::thread listener([&] {
        auto c = client();
        c.Get("/bridge/events", withCookie(), [&](const char* data, size_t n) {
            std::lock_guard lock(mutex);
            events.append(data, n);
            if (events.find("Network Error") != std::string::npos) gotFailure = true;
            return !gotFailure;
        });
    });
    auto c = client();
    const auto ready = c.Post("/bridge/call", withCookie(), R"({"id":1,"call":"view.ready"})", "application/json");
    EXPECT_EQ(nlohmann::json::parse(ready->body)["ok"]["session"]["loading"], false);
    const auto refused = c.Post("/bridge/call", withCookie(), R"({"id":2,"call":"window.explode"})", "application/json");
    EXPECT_EQ(refused->body, R"({"error":"unknown call window.explode","id":2})");
    // The stream attaches in its own time: log in (each attempt fails at once,
    // nothing listens at the service's address) until a failure is pushed to it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!gotFailure && std::chrono::steady_clock::now() < deadline) {
        const auto login = c.Post("/bridge/call", withCookie(), R"({"id":3,"call":"session.login","args":{"email":"a@b.c","password":"x"}})", "application/json");
        EXPECT_EQ(login->body, R"({"id":3,"ok":false})");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    listener.join();
    EXPECT_TRUE(gotFailure);
    EXPECT_NE(events.find(R"(data: {"state":{"customer":null,"error":null,"hasPreferences":false,"isAuthenticated":false,"loading":true},"topic":"session"})"), std::string::npos);
}

TEST(ServeProgram, RefusesAnInsecureServiceAddressAndListsItsOptions) {
    // The program proper: an api_url that is not https on a remote host is refused at start.
    const auto refused = test::runProcess({LUMORA_MUSIC, "--serve", "0", "--api-url", "http://example.com"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("must use https"), std::string::npos);
    const auto help = test::runProcess({LUMORA_MUSIC, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--serve [PORT]"), std::string::npos);
}
