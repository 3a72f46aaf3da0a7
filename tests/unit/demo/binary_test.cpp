// The executable as scripts/run and the end-to-end tests start it.
#include "demo_fixture.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

using lumora::test::RunningProcess;

// Takes the value of the first "key=" match, up to the next newline or to the end of the text when
// none follows. Returns "" when the key is absent.
std::string valueOf(const std::string& text, const std::string& key) {
    auto at = text.find(key + "=");
    if (at == std::string::npos) return {};
    auto end = text.find('\n', at);
    return text.substr(at + key.size() + 1, end - at - key.size() - 1);
}

// The value of the program's `key=` line once the whole line is out; "" when it is not within `seconds`.
std::string printed(const RunningProcess& p, const std::string& key, double seconds) {
    // Polls the output every 20 ms and returns only once a newline follows the key, so a
    // half-written line is never read.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const std::string out = p.out();
        const auto at = out.find(key + "=");
        if (at != std::string::npos && out.find('\n', at) != std::string::npos) return valueOf(out, key);
        if (std::chrono::steady_clock::now() > until) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Its exit status after `sig` (none: it ends by itself), or -1 when it does not end in time.
int stop(RunningProcess& p, int sig, double seconds) {
    // With sig 0 no signal is sent, and this just waits for the process to end.
    if (sig != 0) p.signal(sig);
    return p.wait(seconds);
}

} // namespace

// Runs the binary on port 0 with given credentials, lazy and logging, and waits for the e-mail
// line before reading the output. Login then works with the given password and is refused with
// another. SIGTERM ends it with status 0, the request log on stderr records the login, and neither
// stream contains either password or the token.
TEST(DemoBinary, PrintsApiUrlServesAndStopsOnSigterm) {
    lumora::test::TempDir dir;
    RunningProcess p({LUMORA_DEMO_SERVICE_BIN, "--port", "0", "--data", dir.path().string(), "--email",
                      "demo@lumora.example", "--password", "demo-pass", "--lazy", "--log"});
    ASSERT_EQ(printed(p, "email", 20), "demo@lumora.example") << p.out() << p.err();
    const std::string out = p.out();
    // rfind with position 0 is a prefix test, so api_url must be the very first line.
    EXPECT_EQ(out.rfind("api_url=http://127.0.0.1:", 0), 0u) << out;  // the first line
    std::string apiUrl = valueOf(out, "api_url");
    EXPECT_EQ(out.find("password="), std::string::npos);  // given, so not printed

    httplib::Client c(apiUrl);
    auto login = c.Post("/customer/login", R"({"email":"demo@lumora.example","password":"demo-pass"})", "application/json");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200);
    auto refused = c.Post("/customer/login", R"({"email":"demo@lumora.example","password":"wrong-pass"})", "application/json");
    EXPECT_EQ(refused->status, 401);
    std::string token = lumora::demo::Json::parse(login->body)["data"];
    auto prefs = c.Get("/customer-preferences/customer/1042", {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(prefs);
    // The preferences answer lists three playlists.
    EXPECT_EQ(lumora::demo::Json::parse(prefs->body)["data"]["playlists"].size(), 3u);

    EXPECT_EQ(stop(p, SIGTERM, 10), 0);
    EXPECT_NE(p.err().find("POST /customer/login 200"), std::string::npos) << p.err();  // the request log
    for (const std::string& secret : std::vector<std::string>{"demo-pass", "wrong-pass", token}) {
        EXPECT_EQ(p.out().find(secret), std::string::npos) << secret;
        EXPECT_EQ(p.err().find(secret), std::string::npos) << secret;
    }
}

// Without --password the binary prints a 12-character password, and logging in with it succeeds.
// The body is built with Json so that any character in the password is escaped. SIGINT also ends
// it with status 0.
TEST(DemoBinary, GeneratesAndPrintsAPasswordWhenNoneIsGiven) {
    lumora::test::TempDir dir;
    RunningProcess p({LUMORA_DEMO_SERVICE_BIN, "--data", dir.path().string(), "--lazy"});
    const std::string password = printed(p, "password", 20);
    EXPECT_EQ(password.size(), 12u) << p.out() << p.err();
    httplib::Client c(valueOf(p.out(), "api_url"));
    auto login = c.Post("/customer/login",
                        lumora::demo::Json{{"email", "demo@lumora.example"}, {"password", password}}.dump(),
                        "application/json");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200);
    EXPECT_EQ(stop(p, SIGINT, 10), 0);
}

// A non-numeric port and a catalogue whose customer lacks an e-mail both make the process end by
// itself with status 2, writing the message to stderr. The numeric id 1 appears in the message as
// "(1)".
TEST(DemoBinary, RefusesBadOptionsAndCatalogues) {
    lumora::test::TempDir dir;
    lumora::test::writeFile(dir.path() / "bad.json", R"({"customers":[{"id":1}]})");
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    for (const Case& c : {Case{{"--port", "nope"}, "--port takes a whole number"},
                          Case{{"--catalogue", (dir.path() / "bad.json").string()},
                               "customers[0] (1): \"email\" must be a non-empty string"}}) {
        SCOPED_TRACE(c.options.front());
        std::vector<std::string> argv{LUMORA_DEMO_SERVICE_BIN};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        RunningProcess p(argv);
        EXPECT_EQ(stop(p, 0, 10), 2);
        EXPECT_NE(p.err().find(c.message), std::string::npos) << p.err();
    }
}

// SIGUSR1 makes the service refuse connections and SIGUSR2 makes it answer again. Each probe waits
// for the matching output line first, so it never runs before the switch has happened.
TEST(DemoBinary, StopsAnsweringOnSigusr1AndAnswersAgainOnSigusr2) {
    lumora::test::TempDir dir;
    RunningProcess p({LUMORA_DEMO_SERVICE_BIN, "--data", dir.path().string(), "--lazy", "--password", "demo-pass"});
    ASSERT_FALSE(printed(p, "email", 20).empty()) << p.out() << p.err();
    httplib::Client c(valueOf(p.out(), "api_url"));
    ASSERT_TRUE(c.Get("/files/logo.svg"));

    p.signal(SIGUSR1);
    ASSERT_TRUE(p.waitForOutput("not answering\n", 20)) << p.err();
    const auto down = c.Get("/files/logo.svg");
    EXPECT_EQ(down.error(), httplib::Error::Connection);  // refused
    p.signal(SIGUSR2);
    ASSERT_TRUE(p.waitForOutput("answering again\n", 20)) << p.err();
    const auto up = c.Get("/files/logo.svg");
    ASSERT_TRUE(up);
    EXPECT_EQ(up->status, 200);
    EXPECT_EQ(stop(p, SIGTERM, 10), 0);
}
