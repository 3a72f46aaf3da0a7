// The outage switch: the service stops answering (connections are refused,
// transfers under way are cut) and answers again on the same port.
#include "demo_fixture.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

using namespace lumora::demo;
using lumora::demo::test::DemoServiceTest;

using DemoOutage = DemoServiceTest;

namespace {

// Whether a connection to the port on loopback is refused.
bool refused(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool no = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
    ::close(fd);
    return no;
}

} // namespace

TEST_F(DemoOutage, StopsAnsweringCutsTransfersAndAnswersAgainOnItsPort) {
    const int port = service->port();
    const std::string token = login();
    control("POST", "/_control/faults", Json{{"path", "/files/t3.mp3"}, {"stall_after_bytes", 1000}});
    std::size_t received = 0;
    std::thread download([&] {
        auto c = client();
        c.set_read_timeout(30);
        c.Get("/files/t3.mp3", [&](const char*, std::size_t n) {
            received += n;
            return true;
        });
    });
    while (requestsFor("/files/t3.mp3") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    const auto before = std::chrono::steady_clock::now();
    service->stopAnswering();  // returns once every connection has ended, the stalled one too
    download.join();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    EXPECT_EQ(received, 1000u);
    EXPECT_FALSE(service->answering());
    EXPECT_TRUE(refused(port));
    EXPECT_FALSE(client().Get("/files/logo.svg"));

    service->answerAgain();
    EXPECT_TRUE(service->answering());
    EXPECT_EQ(service->port(), port);
    EXPECT_EQ(get("/customer/c1", token)->status, 200);  // the same service: its tokens hold
    service->answerAgain();  // answering already: nothing
    EXPECT_EQ(get("/customer/c1", token)->status, 200);
}

TEST_F(DemoOutage, AControlRequestStopsAnsweringForSomeMilliseconds) {
    const int port = service->port();
    auto bad = client().Post("/_control/outage", R"({"ms": 0})", "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    EXPECT_FALSE(refused(port));

    EXPECT_EQ(control("POST", "/_control/outage", Json{{"ms", 1500}}), (Json{{"data", {{"ms", 1500}}}}));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(refused(port));  // at once, after the answer
    while (refused(port) && std::chrono::steady_clock::now() - asked < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1400));
    EXPECT_EQ(client().Get("/files/logo.svg")->status, 200);
}
