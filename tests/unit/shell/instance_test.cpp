// One player per data directory, with the real program in serve mode: a
// second start is refused with its message while the first serves on, and a
// first that was killed leaves nothing behind that refuses the next.
#include "serve_session.hpp"
#include "support/instance_probe.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <string>
#include <vector>

using namespace lumora;

namespace {

// The port and key that a serving program printed.
std::pair<int, std::string> printedAddress(const std::string& out) {
    const auto at = out.find("url=http://127.0.0.1:");
    if (at == std::string::npos) return {0, ""};
    return {std::stoi(out.substr(at + 21)), out.substr(out.find("?key=") + 5, 32)};
}

} // namespace

TEST(SingleInstance, ASecondStartOnOneDataDirectoryIsRefusedAndAKilledFirstBlocksNothing) {
    test::TempDir dir;
    const auto data = dir.path() / "data";
    // Leak checking off under the sanitizers: the status must stay the program's own.
    const std::vector<std::string> env = {"LUMORA_DATA_DIR=" + data.string(), "SDL_AUDIODRIVER=dummy",
                                          "ASAN_OPTIONS=detect_leaks=0"};
    const std::vector<std::string> serve = {LUMORA_MUSIC, "--serve", "0", "--api-url", "http://127.0.0.1:9"};
    const std::string refusal =
        "error while running the application: a player is already running with this data directory (" + data.string() + ")\n";

    auto first = std::make_unique<test::RunningProcess>(serve, env);
    ASSERT_TRUE(first->waitForOutput("?key=", 60)) << first->err();
    ASSERT_TRUE(test::instanceLockHeld(data));

    // Another server, and the window program, which has no window to bring forward here.
    for (const auto& argv : {serve, std::vector<std::string>{LUMORA_MUSIC, "--api-url", "http://127.0.0.1:9"}}) {
        auto withoutDisplay = env;
        withoutDisplay.insert(withoutDisplay.end(), {"DISPLAY=", "WAYLAND_DISPLAY="});
        const test::ProcessResult second = test::runProcess(argv, withoutDisplay);
        EXPECT_EQ(second.status, 101) << argv.size();
        EXPECT_EQ(second.err, refusal);
        EXPECT_EQ(second.out, "");
    }

    const auto [port, key] = printedAddress(first->out());
    httplib::Client client("127.0.0.1", port);
    const auto page = client.Get("/", test::serveSession(port, key));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);  // the first serves on

    first->signal(SIGKILL);
    EXPECT_EQ(first->wait(30), 128 + SIGKILL);
    first.reset();
    test::RunningProcess next(serve, env);
    EXPECT_TRUE(next.waitForOutput("?key=", 60)) << next.err();
    next.signal(SIGTERM);
    EXPECT_EQ(next.wait(30), 0) << next.err();
}
