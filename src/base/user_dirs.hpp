// The user's own folders, as the desktop's base-directory rules name them.
// Resolved afresh on every call, so a test may point them elsewhere.
#pragma once

#include <filesystem>

namespace lumora::user_dirs {

// Where programs keep the user's data: $XDG_DATA_HOME, else ~/.local/share (the
// roaming application-data folder on Windows). Always absolute. Throws
// std::runtime_error("unknown path") when the system gives no such folder.
std::filesystem::path dataHome();
// Where programs keep the user's configuration: $XDG_CONFIG_HOME, else
// ~/.config. Throws as dataHome does.
std::filesystem::path configHome();

} // namespace lumora::user_dirs
