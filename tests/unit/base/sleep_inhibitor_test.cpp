// The sleep inhibitor against a private session bus: what the desktop's
// screen-saver service is asked for, and the one log line when nothing answers.
#include "base/logger.hpp"
#include "base/sleep_inhibitor.hpp"
#include "support/session_bus.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace lumora;

namespace {

// Every log line, from any thread.
struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;
    Lines() {
        log::setDevelopment(true);
        log::setSink([this](log::Level, const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
    }
    ~Lines() {
        log::setSink({});
        log::setDevelopment(false);
    }
    // Waits up to 10 s for `count` lines that are not debug lines.
    void waitFor(std::size_t count) {
        for (int i = 0; i < 1000 && notDebug().size() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::string> notDebug() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.rfind("[DEBUG]", 0) != 0) out.push_back(l);
        return out;
    }
};

// The session bus this process's inhibitors connect to, for one test.
struct BusAddress {
    explicit BusAddress(const std::string& address) { setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1); }
    ~BusAddress() { unsetenv("DBUS_SESSION_BUS_ADDRESS"); }
};

} // namespace

TEST(SleepInhibitor, HoldsWhileAskedAndReleasesWhenNotAndAtItsEnd) {
    test::SessionBus bus;
    BusAddress address(bus.address());
    test::FakeScreenSaver service(bus.address());
    {
        SleepInhibitor inhibitor("lumora-music", "Tocando música");
        inhibitor.hold(true);
        EXPECT_TRUE(service.waitHeld(1, 10));
        inhibitor.hold(false);
        EXPECT_TRUE(service.waitHeld(0, 10));
        // Wishes faster than the answers: only the last counts, and one hold at most.
        inhibitor.hold(true);
        inhibitor.hold(false);
        inhibitor.hold(true);
        EXPECT_TRUE(service.waitHeld(1, 10));
    }
    EXPECT_EQ(service.held(), 0);  // released before the destructor returned
}

TEST(SleepInhibitor, WithoutABusOrAServiceItSaysSoOnceAndTakesAServiceThatAppearsLater) {
    Lines log;
    {
        BusAddress address("unix:path=/nonexistent/lumora-bus");
        SleepInhibitor inhibitor("lumora-music", "Tocando música");
        for (bool held : {true, false, true}) inhibitor.hold(held);
        log.waitFor(1);
        for (bool held : {false, true}) inhibitor.hold(held);
    }
    const auto lines = log.notDebug();
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0].rfind("[INFO] [sleep] no session bus: nothing keeps the computer awake while music plays ", 0), 0u)
        << lines[0];

    test::SessionBus bus;
    BusAddress address(bus.address());
    Lines again;
    SleepInhibitor inhibitor("lumora-music", "Tocando música");
    for (bool held : {true, false, true}) inhibitor.hold(held);
    // Nothing answers yet: one line, and no call is retried meanwhile.
    again.waitFor(1);
    EXPECT_EQ(again.notDebug(), std::vector<std::string>{"[INFO] [sleep] no session service keeps the computer awake "
                                                         "while music plays org.freedesktop.ScreenSaver"});
    test::FakeScreenSaver service(bus.address());
    EXPECT_TRUE(service.waitHeld(1, 10));
    EXPECT_EQ(service.inhibits(), 1);
}
