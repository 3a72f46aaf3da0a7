// Where the player keeps its files: the per-user application-data folder
// followed by the application identifier. Resolved afresh on every call.
#pragma once

#include <filesystem>

namespace lumora::host {

inline constexpr const char* kApplicationId = "com.lumora.music";

// LUMORA_DATA_DIR when set; otherwise $XDG_DATA_HOME (default ~/.local/share) on
// Linux, the roaming application-data folder on Windows, each followed by the
// application identifier. Always absolute. Throws std::runtime_error("unknown path")
// when the system gives no such folder.
std::filesystem::path applicationDataDir();

} // namespace lumora::host
