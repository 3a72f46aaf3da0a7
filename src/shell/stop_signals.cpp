#include "shell/stop_signals.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace lumora::shell {
namespace {

// Made once and never closed, so that a handler still running while an owner
// goes never writes to a descriptor that has been reused.
int wakePipe[2] = {-1, -1};
constexpr char kEnd = 0;  // from the destructor; a signal writes its number

void onSignal(int signal) {
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &byte, 1);
    errno = saved;
}

void setHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM}) sigaction(signal, &action, nullptr);
}

} // namespace

StopSignals::StopSignals(std::function<void()> stop) : stop_(std::move(stop)) {
    static std::once_flag made;
    std::call_once(made, [] {
        if (::pipe2(wakePipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "signal pipe");
        // A handler never blocks, even with the pipe full.
        ::fcntl(wakePipe[1], F_SETFL, O_NONBLOCK);
    });
    thread_ = std::thread([this] {
        bool stopped = false;
        for (;;) {
            char byte = kEnd;
            const ssize_t n = ::read(wakePipe[0], &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || byte == kEnd) return;
            if (!stopped) {
                stopped = true;
                stop_();
            }
        }
    });
    setHandler(onSignal);
}

StopSignals::~StopSignals() {
    setHandler(SIG_DFL);
    const char end = kEnd;
    [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &end, 1);
    thread_.join();
}

} // namespace lumora::shell
