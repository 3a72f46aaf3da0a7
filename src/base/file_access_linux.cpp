/*
 * Linux forms of the append, private-folder and stream-opening calls, built on POSIX open, write,
 * ftruncate and mkdir with close-on-exec descriptors; the calls share no state.
 */
#include "base/file_access.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace lumora {

std::string appendWhole(const std::filesystem::path& file, std::string_view text) {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
    int fd = ::open(file.c_str(), kFlags, 0644);
    // Only a missing file or folder (ENOENT) leads to making the parent folders and one retry;
    // other open errors go straight to the message below.
    if (fd < 0 && errno == ENOENT) {
        std::error_code ignored;  // a failure shows in the second open
        std::filesystem::create_directories(file.parent_path(), ignored);
        fd = ::open(file.c_str(), kFlags, 0644);
    }
    if (fd < 0) return std::strerror(errno);
    struct stat before {};
    // The size before writing is what a part-written line is cut back to; when fstat fails the cut
    // is skipped.
    const bool sized = ::fstat(fd, &before) == 0;
    ssize_t written = 0;
    do {
        written = ::write(fd, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    // Saved here because ftruncate and close below may overwrite errno.
    const int writeError = errno;
    if (written != static_cast<ssize_t>(text.size())) {
        if (written > 0 && sized) {
            const int truncated = ::ftruncate(fd, before.st_size);
            (void)truncated;  // when it fails too, the part stays: a line the reader skips
        }
        ::close(fd);
        return written < 0 ? std::strerror(writeError) : "the line was written in part";
    }
    if (::close(fd) != 0) return std::strerror(errno);
    return {};
}

void makePrivateFolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder.parent_path());
    // EEXIST is accepted so an existing folder still has its permissions reset to owner-only next.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw std::system_error(errno, std::generic_category());
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
}

std::FILE* openStream(const std::filesystem::path& file, const char* mode) {
    return std::fopen(file.c_str(), (std::string(mode) + "e").c_str());  // e: O_CLOEXEC
}

} // namespace lumora
