/*
 * Resolves the user's data and configuration folders from the environment. An absolute XDG
 * variable wins; otherwise the result is a fixed subfolder of the home directory, which comes from
 * $HOME or, failing that, the password database.
 */
#include "base/user_dirs.hpp"

#include <cstdlib>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

namespace lumora::user_dirs {
namespace {

std::filesystem::path envPath(const char* name) {
    const char* v = std::getenv(name);
    // An unset or empty variable yields an empty path, which is not absolute and so falls through
    // to the next source.
    return v && *v ? std::filesystem::path(v) : std::filesystem::path();
}

std::filesystem::path homeDir() {
    if (auto home = envPath("HOME"); home.is_absolute()) return home;
    // Reached when $HOME is unset, empty or relative; the account's entry in the password database
    // is the fallback.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    throw std::runtime_error("unknown path");
}

// A relative value is invalid and ignored, as the base-directory rules say.
std::filesystem::path xdgDir(const char* variable, const std::filesystem::path& underHome) {
    if (auto dir = envPath(variable); dir.is_absolute()) return dir;
    return homeDir() / underHome;
}

} // namespace

std::filesystem::path dataHome() { return xdgDir("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path configHome() { return xdgDir("XDG_CONFIG_HOME", ".config"); }

} // namespace lumora::user_dirs
