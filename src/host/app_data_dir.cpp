#include "host/app_data_dir.hpp"

#include <cstdlib>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

namespace lumora::host {
namespace {

std::filesystem::path envPath(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? std::filesystem::path(v) : std::filesystem::path();
}

std::filesystem::path homeDir() {
    if (auto home = envPath("HOME"); home.is_absolute()) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return {};
}

} // namespace

std::filesystem::path applicationDataDir() {
    if (auto dir = envPath("LUMORA_DATA_DIR"); !dir.empty()) return std::filesystem::absolute(dir);
    // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
    std::filesystem::path base = envPath("XDG_DATA_HOME");
    if (!base.is_absolute()) {
        const auto home = homeDir();
        if (home.empty()) throw std::runtime_error("unknown path");
        base = home / ".local" / "share";
    }
    return base / kApplicationId;
}

} // namespace lumora::host
