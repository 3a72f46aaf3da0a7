// The player's start as far as the login form on screen, then the bridge's
// round-trip time; exits by itself. Timed as a whole process by startup.sh.
#include "shell/app_config.hpp"
#include "shell/core.hpp"
#include "shell/desktop_window.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    using namespace lumora::shell;
    const AppConfig config = buildAppConfig();
    Core core({"http://127.0.0.1:9"});
    DesktopOptions options;
    options.benchRoundTrips = 200;
    return runDesktop(config, core, options, argc, argv) ? 0 : 1;
}
