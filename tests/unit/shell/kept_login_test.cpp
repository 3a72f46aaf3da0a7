// The kept login in the real program: lumora-music in serve mode against the
// demo service in-process, killed and started again on the same data
// directory, its sound judged from what SDL's disk driver wrote.
#include "demo_fixture.hpp"
#include "serve_process.hpp"

#include <gtest/gtest.h>

using namespace lumora;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPassword = "s3nha";

struct KeptLoginProgram : demo::test::DemoServiceTest {
    fs::path data() const { return dir.path() / "player"; }
    fs::path device(const std::string& name) const { return dir.path() / name; }
    static std::string login(bool keep) {
        return Json{{"id", 2},
                    {"call", "session.login"},
                    {"args", {{"email", "ana@example.com"}, {"password", kPassword}, {"keep", keep}}}}
            .dump();
    }
};

} // namespace

TEST_F(KeptLoginProgram, AKeptLoginPlaysAgainAfterAKillWithNoViewAndAnUntickedOneDoesNot) {
    const fs::path kept = data() / "kept-login/token.json";
    {
        test::ServeProcess first(data(), service->apiUrl(), device("first"));
        ASSERT_TRUE(first.listening());
        EXPECT_EQ(first.call(R"({"id":1,"call":"view.ready"})")["ok"]["session"]["isAuthenticated"], false);
        ASSERT_EQ(first.call(login(true))["ok"], true);
        EXPECT_TRUE(fs::exists(kept));
        first.stop(SIGKILL);
    }
    EXPECT_FALSE(test::anyFileHolds(data(), kPassword));

    {
        // Nobody at the computer: the music comes with no call at all.
        test::ServeProcess again(data(), service->apiUrl(), device("again"));
        ASSERT_TRUE(again.listening());
        EXPECT_TRUE(test::waitFor([&] { return test::sounded(device("again")); }, std::chrono::seconds(30)));
        // A page that starts then finds the player, and the session stands.
        const Json ready = again.call(R"({"id":1,"call":"view.ready"})")["ok"];
        EXPECT_EQ(ready["session"]["isAuthenticated"], true);
        EXPECT_EQ(ready["session"]["customer"]["name"], "Loja da Ana");
        EXPECT_EQ(ready["player"]["engineState"], "ready");
        EXPECT_EQ(again.call(R"({"id":3,"call":"view.snapshot"})")["ok"]["session"]["isAuthenticated"], true);

        // A login with the box unticked ends the kept login at once.
        ASSERT_EQ(again.call(login(false))["ok"], true);
        EXPECT_FALSE(fs::exists(kept));
        again.stop(SIGKILL);
    }

    test::ServeProcess third(data(), service->apiUrl(), device("third"));
    ASSERT_TRUE(third.listening());
    const Json ready = third.call(R"({"id":1,"call":"view.ready"})")["ok"];
    EXPECT_EQ(ready["session"]["isAuthenticated"], false);
    EXPECT_EQ(ready["player"]["engineState"], "idle");
    EXPECT_FALSE(test::sounded(device("third")));
}
