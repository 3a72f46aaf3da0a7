// The atomic replace on Linux: write and fsync a temporary sibling, then
// rename() it over the final name.
#include "base/atomic_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace lumora {
namespace {

[[noreturn]] void fail(int err) { throw std::system_error(err, std::generic_category()); }

} // namespace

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

} // namespace lumora
