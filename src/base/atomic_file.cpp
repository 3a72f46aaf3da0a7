/*
 * Names the temporary files written beside a target, recognises those names again, and reads a
 * file no further than a limit.
 */
#include "base/atomic_file.hpp"

#include "base/utf8_path.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>

namespace lumora {

std::filesystem::path temporarySibling(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[40];
    // Eight hex digits from the thread's random number plus four from the shared counter give the
    // 12 digits isTemporarySibling checks, e.g. ".1a2b3c4d0005.part".
    std::snprintf(suffix, sizeof suffix, ".%08x%04x.part", static_cast<unsigned>(random()), counter++ & 0xffffu);
    std::filesystem::path tmp = path;
    tmp += suffix;
    return tmp;
}

bool isTemporarySibling(const std::filesystem::path& file) {
    constexpr std::string_view kEnd = ".part";
    constexpr std::size_t kDigits = 12;
    const std::string name = utf8FromPath(file.filename());
    // The shortest accepted name is 19 characters: one, the dot, 12 digits, ".part"; this keeps
    // `digits - 1` in range.
    if (name.size() < 1 + 1 + kDigits + kEnd.size() || !name.ends_with(kEnd)) return false;
    const std::size_t digits = name.size() - kEnd.size() - kDigits;
    if (name[digits - 1] != '.') return false;
    return std::all_of(name.begin() + digits, name.end() - kEnd.size(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::string> readFileAtMost(const std::filesystem::path& path, std::size_t maxBytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content(maxBytes + 1, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    // A file shorter than the buffer sets only failbit at its end, which is not an error.
    if (in.bad()) return std::nullopt;
    content.resize(static_cast<std::size_t>(in.gcount()));
    return content;
}

} // namespace lumora
