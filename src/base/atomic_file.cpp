#include "base/atomic_file.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <unistd.h>

namespace lumora {
namespace {

[[noreturn]] void fail(int err) { throw std::system_error(err, std::generic_category()); }

} // namespace

std::filesystem::path temporarySibling(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".%08x%04x.part", static_cast<unsigned>(random()), counter++ & 0xffffu);
    std::filesystem::path tmp = path;
    tmp += suffix;
    return tmp;
}

bool isTemporarySibling(const std::filesystem::path& file) {
    constexpr std::string_view kEnd = ".part";
    constexpr std::size_t kDigits = 12;
    const std::string name = file.filename().string();
    if (name.size() < 1 + 1 + kDigits + kEnd.size() || !name.ends_with(kEnd)) return false;
    const std::size_t digits = name.size() - kEnd.size() - kDigits;
    if (name[digits - 1] != '.') return false;
    return std::all_of(name.begin() + digits, name.end() - kEnd.size(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view content, std::filesystem::perms mode) {
    const std::filesystem::path tmp = temporarySibling(path);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) fail(errno);
    auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        fail(err);
    };
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must be on disk before the new name points at it, or a power cut
    // could leave an empty file under the final name.
    if (::fsync(fd) != 0) abandon(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        fail(err);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        fail(err);
    }
}

std::optional<std::string> readFileAtMost(const std::filesystem::path& path, std::size_t maxBytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content(maxBytes + 1, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    if (in.bad()) return std::nullopt;
    content.resize(static_cast<std::size_t>(in.gcount()));
    return content;
}

} // namespace lumora
