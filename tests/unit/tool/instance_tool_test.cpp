// lumora-tool play never plays beside another player on its data directory,
// and a player that was killed leaves nothing behind that refuses the next.
#include "support/instance_probe.hpp"
#include "support/process.hpp"
#include "unit/demo/demo_fixture.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

using namespace lumora;

namespace {

struct ToolInstance : demo::test::DemoServiceTest {};

} // namespace

TEST_F(ToolInstance, ASecondPlayOnOneDataDirectoryIsRefusedAndAKilledFirstBlocksNothing) {
    const auto data = dir.path() / "player";
    const std::vector<std::string> env = {"LUMORA_DATA_DIR=" + data.string()};
    const std::vector<std::string> play = {LUMORA_TOOL, "play", "--api-url", service->apiUrl(), "--email",
                                           "ana@example.com", "--minutes", "0.05", "--rate", "8000"};
    // The first waits in its login, which the service holds up, with the data directory held.
    control("POST", "/_control/faults", {{"path", "/customer/login"}, {"delay_ms", 60000}, {"times", 1}});
    test::RunningProcess first(play, env);
    ASSERT_TRUE(test::waitInstanceLockHeld(data, 30)) << first.err();

    const test::ProcessResult second = test::runProcess(play, env, "s3nha\n");
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "lumora-tool play: a player is already running with this data directory (" + data.string() + ")\n");
    EXPECT_EQ(requestsFor("/customer/login"), 1);  // the second asked the service nothing

    first.signal(SIGKILL);
    EXPECT_EQ(first.wait(30), 128 + SIGKILL);
    const test::ProcessResult next = test::runProcess(play, env, "s3nha\n");
    EXPECT_EQ(next.status, 0) << next.err;
}
