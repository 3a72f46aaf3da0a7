// The instance lock on Linux: flock() on the lock file, and an abstract Unix
// socket named after the lock file's device and inode for the requests to
// present. An abstract name vanishes with its socket, so it never goes stale
// either, and both sides check that the other runs as the same user.
#include "base/instance_lock.hpp"

#include "base/logger.hpp"
#include "base/thread_name.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace lumora {
namespace {

constexpr const char* kLockFile = "lumora.lock";
constexpr std::string_view kRequest = "present\n";
constexpr std::string_view kAnswer = "ok\n";
constexpr int kTalkSeconds = 3;  // a peer that says nothing is left after this

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// The socket's abstract name: a NUL, then text naming the lock file itself, so
// two paths to one directory meet and two directories never do.
socklen_t socketAddress(const struct stat& lockFile, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::string name = "lumora-instance/" + std::to_string(lockFile.st_dev) + "/" + std::to_string(lockFile.st_ino);
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

bool sameUser(int socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

void limitTalk(int socket) {
    const timeval limit{kTalkSeconds, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Reads up to `most` bytes, ending at a newline; empty on a failure or time-out.
std::string readLine(int socket, std::size_t most) {
    std::string line;
    char c = 0;
    while (line.size() < most && ::read(socket, &c, 1) == 1) {
        line += c;
        if (c == '\n') return line;
    }
    return {};
}

bool writeAll(int socket, std::string_view text) {
    return ::send(socket, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

} // namespace

InstanceLock::Taken::Taken(const std::filesystem::path& dataDir)
    : std::runtime_error("a player is already running with this data directory (" + dataDir.string() + ")") {}

struct InstanceLock::Impl {
    Fd lock;
    struct stat lockFile {};
    Fd listener;
    Fd wake[2];  // the destructor writes to wake[1] to end the thread
    std::function<void()> present;
    std::thread thread;

    ~Impl() {
        if (!thread.joinable()) return;
        [[maybe_unused]] const ssize_t n = ::write(wake[1].get(), "x", 1);
        thread.join();
    }

    void answer() {
        pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake[0].get(), POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            const Fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (peer.get() < 0 || !sameUser(peer.get())) continue;
            limitTalk(peer.get());
            if (readLine(peer.get(), kRequest.size()) != kRequest) continue;
            log::debug("instance", "another start asked to bring the window to the front");
            present();
            writeAll(peer.get(), kAnswer);
        }
    }
};

InstanceLock::InstanceLock(const std::filesystem::path& dataDir) : impl_(std::make_unique<Impl>()) {
    std::error_code ignored;
    std::filesystem::create_directories(dataDir, ignored);  // a failure shows in the open below
    const std::filesystem::path file = dataDir / kLockFile;
    impl_->lock = Fd(::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (impl_->lock.get() < 0 || ::fstat(impl_->lock.get(), &impl_->lockFile) != 0) {
        log::warn("instance", "no lock on the data directory: another start would not be told apart",
                  systemError(file.string()));
        impl_->lock = Fd();
        return;
    }
    while (::flock(impl_->lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) throw Taken(dataDir);
        log::warn("instance", "no lock on the data directory: another start would not be told apart",
                  systemError(file.string()));
        impl_->lock = Fd();
        return;
    }
}

InstanceLock::~InstanceLock() = default;

void InstanceLock::answerPresentRequests(std::function<void()> present) {
    Impl& d = *impl_;
    if (d.lock.get() < 0 || d.thread.joinable()) return;
    d.listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address;
    const socklen_t size = socketAddress(d.lockFile, address);
    int pipeFds[2];
    if (d.listener.get() < 0 || ::bind(d.listener.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(d.listener.get(), 4) != 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        log::warn("instance", "later starts cannot bring the window to the front", systemError("socket"));
        return;
    }
    d.wake[0] = Fd(pipeFds[0]);
    d.wake[1] = Fd(pipeFds[1]);
    d.present = std::move(present);
    d.thread = std::thread([&d] {
        nameThisThread("lumora-lock");
        d.answer();
    });
}

bool askToPresent(const std::filesystem::path& dataDir) {
    struct stat lockFile {};
    if (::stat((dataDir / kLockFile).c_str(), &lockFile) != 0) return false;
    const Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address;
    const socklen_t size = socketAddress(lockFile, address);
    if (socket.get() < 0 || ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        !sameUser(socket.get()))
        return false;
    limitTalk(socket.get());
    return writeAll(socket.get(), kRequest) && readLine(socket.get(), kAnswer.size()) == kAnswer;
}

} // namespace lumora
