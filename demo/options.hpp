// The command line of lumora-demo-service.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumora::demo {

constexpr const char* kDefaultEmail = "demo@lumora.example";

struct Options {
    int port = 0;
    std::filesystem::path data;  // empty: defaultDataDir()
    std::optional<std::filesystem::path> catalogue;
    std::optional<std::string> email;  // unset: kDefaultEmail
    std::optional<std::string> password;
    std::optional<std::vector<int>> scale;  // playlists, tracks, spots
    std::optional<std::string> jwtSecret;
    std::int64_t tokenTtlSeconds = 24 * 3600;
    std::optional<bool> pregenerate;  // unset: yes, except for --scale
    int threads = 64;
    bool log = false;
    bool dumpCatalogue = false;
};

// Declares the options on `app`, to be read into `options`; a bad one fails
// the parse with a message fit for the user.
void defineOptions(CLI::App& app, Options& options);

// $XDG_CACHE_HOME/lumora-demo-service, else ~/.cache/lumora-demo-service.
std::filesystem::path defaultDataDir();

} // namespace lumora::demo
