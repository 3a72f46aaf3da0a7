// The executable as scripts/run and the end-to-end tests start it.
#include "demo_fixture.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

class Process {
public:
    explicit Process(std::vector<std::string> args) {
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
        fcntl(out_, F_SETFL, O_NONBLOCK);
        fcntl(err_, F_SETFL, O_NONBLOCK);
    }
    ~Process() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }

    // Collects output until `done` says so or the time is up.
    bool readUntil(const std::function<bool()>& done, double seconds) {
        auto until = Clock::now() + std::chrono::milliseconds(int(seconds * 1000));
        while (!done()) {
            if (Clock::now() > until) return false;
            pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
            poll(fds, 2, 50);
            drain();
        }
        return true;
    }
    void drain() {
        char buf[4096];
        ssize_t n;
        while ((n = read(out_, buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
        while ((n = read(err_, buf, sizeof buf)) > 0) err.append(buf, std::size_t(n));
    }
    void signal(int sig) { kill(pid_, sig); }
    // The exit status after `sig`, or -1 when the process does not end in time.
    int stop(int sig, double seconds) {
        kill(pid_, sig);
        auto until = Clock::now() + std::chrono::milliseconds(int(seconds * 1000));
        while (Clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                drain();
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    std::string out, err;

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
};

std::string valueOf(const std::string& text, const std::string& key) {
    auto at = text.find(key + "=");
    if (at == std::string::npos) return {};
    auto end = text.find('\n', at);
    return text.substr(at + key.size() + 1, end - at - key.size() - 1);
}

} // namespace

TEST(DemoBinary, PrintsApiUrlServesAndStopsOnSigterm) {
    lumora::test::TempDir dir;
    Process p({LUMORA_DEMO_SERVICE_BIN, "--port", "0", "--data", dir.path().string(), "--email", "demo@lumora.example",
               "--password", "demo-pass", "--lazy", "--log"});
    ASSERT_TRUE(p.readUntil([&] { return p.out.find("email=") != std::string::npos && p.out.back() == '\n'; }, 20))
        << p.out << p.err;
    EXPECT_EQ(p.out.rfind("api_url=http://127.0.0.1:", 0), 0u) << p.out;  // the first line
    std::string apiUrl = valueOf(p.out, "api_url");
    EXPECT_EQ(valueOf(p.out, "email"), "demo@lumora.example");
    EXPECT_EQ(p.out.find("password="), std::string::npos);  // given, so not printed

    httplib::Client c(apiUrl);
    auto login = c.Post("/customer/login", R"({"email":"demo@lumora.example","password":"demo-pass"})", "application/json");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200);
    auto refused = c.Post("/customer/login", R"({"email":"demo@lumora.example","password":"wrong-pass"})", "application/json");
    EXPECT_EQ(refused->status, 401);
    std::string token = lumora::demo::Json::parse(login->body)["data"];
    auto prefs = c.Get("/customer-preferences/customer/1042", {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(prefs);
    EXPECT_EQ(lumora::demo::Json::parse(prefs->body)["data"]["playlists"].size(), 3u);

    EXPECT_EQ(p.stop(SIGTERM, 10), 0);
    EXPECT_NE(p.err.find("POST /customer/login 200"), std::string::npos) << p.err;  // the request log
    for (const std::string& secret : std::vector<std::string>{"demo-pass", "wrong-pass", token}) {
        EXPECT_EQ(p.out.find(secret), std::string::npos) << secret;
        EXPECT_EQ(p.err.find(secret), std::string::npos) << secret;
    }
}

TEST(DemoBinary, GeneratesAndPrintsAPasswordWhenNoneIsGiven) {
    lumora::test::TempDir dir;
    Process p({LUMORA_DEMO_SERVICE_BIN, "--data", dir.path().string(), "--lazy"});
    ASSERT_TRUE(p.readUntil([&] { return p.out.find("password=") != std::string::npos && p.out.back() == '\n'; }, 20))
        << p.out << p.err;
    std::string password = valueOf(p.out, "password");
    EXPECT_EQ(password.size(), 12u);
    httplib::Client c(valueOf(p.out, "api_url"));
    auto login = c.Post("/customer/login",
                        lumora::demo::Json{{"email", "demo@lumora.example"}, {"password", password}}.dump(),
                        "application/json");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200);
    EXPECT_EQ(p.stop(SIGINT, 10), 0);
}

TEST(DemoBinary, RefusesBadOptionsAndCatalogues) {
    lumora::test::TempDir dir;
    {
        Process p({LUMORA_DEMO_SERVICE_BIN, "--port", "nope"});
        EXPECT_TRUE(p.readUntil([&] { return p.err.find('\n') != std::string::npos; }, 10));
        EXPECT_EQ(p.stop(0, 10), 2);
        EXPECT_NE(p.err.find("--port takes a whole number"), std::string::npos) << p.err;
    }
    {
        lumora::test::writeFile(dir.path() / "bad.json", R"({"customers":[{"id":1}]})");
        Process p({LUMORA_DEMO_SERVICE_BIN, "--catalogue", (dir.path() / "bad.json").string()});
        EXPECT_TRUE(p.readUntil([&] { return p.err.find('\n') != std::string::npos; }, 10));
        EXPECT_EQ(p.stop(0, 10), 2);
        EXPECT_NE(p.err.find("customers[0] (1): \"email\" must be a non-empty string"), std::string::npos) << p.err;
    }
}

TEST(DemoBinary, StopsAnsweringOnSigusr1AndAnswersAgainOnSigusr2) {
    lumora::test::TempDir dir;
    Process p({LUMORA_DEMO_SERVICE_BIN, "--data", dir.path().string(), "--lazy", "--password", "demo-pass"});
    ASSERT_TRUE(p.readUntil([&] { return p.out.find("email=") != std::string::npos && p.out.back() == '\n'; }, 20))
        << p.out << p.err;
    httplib::Client c(valueOf(p.out, "api_url"));
    ASSERT_TRUE(c.Get("/files/logo.svg"));

    p.signal(SIGUSR1);
    ASSERT_TRUE(p.readUntil([&] { return p.err.find("not answering\n") != std::string::npos; }, 20)) << p.err;
    const auto down = c.Get("/files/logo.svg");
    EXPECT_EQ(down.error(), httplib::Error::Connection);  // refused
    p.signal(SIGUSR2);
    ASSERT_TRUE(p.readUntil([&] { return p.err.find("answering again\n") != std::string::npos; }, 20)) << p.err;
    const auto up = c.Get("/files/logo.svg");
    ASSERT_TRUE(up);
    EXPECT_EQ(up->status, 200);
    EXPECT_EQ(p.stop(SIGTERM, 10), 0);
}
