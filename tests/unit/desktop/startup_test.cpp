// The real program's start-up failures: each ends with its message on the
// error stream and exit status 101, whichever part of the start it stops.
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

using namespace lumora;

namespace {

// A loopback port held by this process for as long as the object lives.
class HeldPort {
public:
    HeldPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "cannot hold a port";
        port_ = ntohs(address.sin_port);
    }
    ~HeldPort() { ::close(fd_); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

} // namespace

TEST(StartUp, EveryFailureEndsWithItsMessageAndStatus101) {
    test::TempDir dir;
    HeldPort taken;
    const std::string program = LUMORA_MUSIC;
    // Under the sanitizers the program's exit status must stay its own: a
    // leak that the sound library's D-Bus connection leaves when the program
    // ends early would turn it into LeakSanitizer's.
    const std::string noLeakCheck = "ASAN_OPTIONS=detect_leaks=0";
    const std::vector<std::string> quiet = {"LUMORA_DATA_DIR=" + (dir.path() / "data").string(), "SDL_AUDIODRIVER=dummy", noLeakCheck};
    struct Case {
        std::string what;
        std::vector<std::string> argv;
        std::vector<std::string> env;
        std::string message;
        bool needsRoot = false;
    };
    const std::vector<Case> cases = {
        // The core cannot start: a user without a home has no application-data directory.
        {"core",
         {"/usr/bin/setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", program, "--serve", "0"},
         {"HOME=", "XDG_DATA_HOME=", "LUMORA_DATA_DIR=", "SDL_AUDIODRIVER=dummy", noLeakCheck},
         "error while running the application: unknown path",
         true},
        {"serve",
         {program, "--serve", std::to_string(taken.port())},
         quiet,
         "error while running the application: cannot listen on port " + std::to_string(taken.port())},
        {"window",
         {program},
         {"DISPLAY=", "WAYLAND_DISPLAY=", quiet[0], quiet[1], noLeakCheck},
         "error while running the application: cannot open a display"},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && geteuid() != 0) {
            std::cout << "(" << c.what << ": needs root to run as a user without a home; left out)\n";
            continue;
        }
        const test::ProcessResult result = test::runProcess(c.argv, c.env);
        EXPECT_EQ(result.status, 101) << c.what << ": " << result.err;
        EXPECT_NE(result.err.find(c.message + "\n"), std::string::npos) << c.what << ": " << result.err;
    }
}
