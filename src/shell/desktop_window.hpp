// The desktop shell: window "main" with the web view (GTK 3 and WebKitGTK on
// Linux). Everything platform-specific of the desktop lives behind this one
// function, so another web view can take its place on another system.
#pragma once

#include "shell/app_config.hpp"
#include "shell/core.hpp"

#include <functional>
#include <string>

namespace lumora::shell {

struct DesktopOptions {
    bool automation = false;  // let WebKitWebDriver take control of the web view
    // For the start-up benchmark: once the login form is drawn, time that many
    // bridge round trips, print "bridge_round_trip_us=N" and close the window.
    int benchRoundTrips = -1;
    // Opens an address that a link hands to the system; empty: the system's
    // default handler. Tests record the addresses instead.
    std::function<void(const std::string& address)> openLink{};
};

// Runs the window until it is closed; returns false if the shell cannot run.
bool runDesktop(const AppConfig& config, Core& core, const DesktopOptions& options, int& argc, char**& argv);

// Thread-safe: brings the window that runDesktop shows to the front, once it is
// shown; nothing when there is none.
void presentWindow();

} // namespace lumora::shell
