// The configuration the shell starts with: identity, window table, stored
// interface files. Built once at start on a thread of its own.
#pragma once

#include "host/app_data_dir.hpp"

#include <string>

namespace lumora::shell {

struct WindowConfig {
    std::string label = "main";
    std::string title = "lumora-music";
    int width = 1300;  // initial inner size, logical pixels
    int height = 700;
    int minWidth = 400;
    int minHeight = 760;
    bool resizable = true;
    bool centered = true;
};

struct AppConfig {
    std::string productName = "lumora-music";
    std::string version = LUMORA_VERSION;  // the CMake project's, as the package's
    std::string identifier = host::kApplicationId;
    WindowConfig window;
    std::string scheme = "lumora";  // the interface's own origin: lumora://app/
};

// Checks the stored interface files and assembles the configuration; throws
// when they are damaged.
AppConfig buildAppConfig();

} // namespace lumora::shell
