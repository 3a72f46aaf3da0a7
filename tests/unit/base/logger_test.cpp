/*
 * Checks the logger through a sink that captures lines. Nothing is written outside development
 * mode, and a line reads as level, scope, message, then detail. Development mode is switched on by
 * a --debug argument or the LUMORA_DEBUG variable.
 */
#include "base/logger.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace lumora;

namespace {
// Installs a capturing sink for the test's lifetime; the destructor clears it and turns
// development mode off so the next test starts silent.
struct Capture {
    std::vector<std::string> lines;
    Capture() {
        log::setSink([this](log::Level, const std::string& line) { lines.push_back(line); });
    }
    ~Capture() {
        log::setSink({});
        log::setDevelopment(false);
    }
};
} // namespace

TEST(Logger, SilentUnlessDevelopmentMode) {
    Capture cap;
    log::setDevelopment(false);
    // Even an error is dropped when development mode is off.
    log::error("useAuth", "nothing");
    EXPECT_TRUE(cap.lines.empty());
}

TEST(Logger, FormatsLevelScopeMessageAndDetail) {
    Capture cap;
    log::setDevelopment(true);
    log::debug("useAuth", "Login attempt");
    log::info("usePlayerEngine", "Loaded", nlohmann::json{{"tracks", 12}});
    // A plain string detail is appended as written, while JSON details are dumped compactly.
    log::warn("validatePreferences", "Could not delete", "denied");
    log::error("useAuth", "Failed", nlohmann::json::array({1, "a"}));
    EXPECT_EQ(cap.lines, (std::vector<std::string>{
                             "[DEBUG] [useAuth] Login attempt",
                             "[INFO] [usePlayerEngine] Loaded {\"tracks\":12}",
                             "[WARN] [validatePreferences] Could not delete denied",
                             "[ERROR] [useAuth] Failed [1,\"a\"]",
                         }));
}

TEST(Logger, DebugSwitchFromEnvironmentOrArguments) {
    Capture cap;
    const char* args[] = {"prog", "--debug"};
    log::configureFromEnvironment(2, args);
    EXPECT_TRUE(log::isDevelopment());
    // Turning development mode off first means the environment check below is seen on its own.
    log::setDevelopment(false);
    setenv("LUMORA_DEBUG", "1", 1);
    log::configureFromEnvironment();
    unsetenv("LUMORA_DEBUG");
    EXPECT_TRUE(log::isDevelopment());
}
