// The player's start as far as the login form on screen; exits by itself.
// Timed as a whole process by startup.sh.   bench-startup [ROUND-TRIPS]
// With ROUND-TRIPS, it then times that many bridge calls and prints the mean.
#include "shell/app_config.hpp"
#include "shell/core.hpp"
#include "shell/desktop_window.hpp"

#include <cstdlib>

int main(int argc, char** argv) {
    const int trips = argc > 1 ? std::atoi(argv[1]) : 0;
    using namespace lumora::shell;
    const AppConfig config = buildAppConfig();
    Core core({"http://127.0.0.1:9"});
    DesktopOptions options;
    options.benchRoundTrips = trips;
    return runDesktop(config, core, options, argc, argv) ? 0 : 1;
}
