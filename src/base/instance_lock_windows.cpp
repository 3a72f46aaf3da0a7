// The instance lock on Windows: `lumora.lock` held open without sharing, which
// the system closes with the process however it ends, so no stale lock can
// block the next start. The requests to present go over a named pipe named
// after the data directory's file identity (volume and file index), so two
// paths to one directory meet and two directories never do. A pipe's default
// access list lets only its creator's user (and administrators) write to it,
// so a request comes from this user; the holder makes the pipe as its first
// instance, so a name that another program took first makes answering fail
// rather than answer beside it.
#include "base/instance_lock.hpp"

#include "base/logger.hpp"
#include "base/thread_name.hpp"
#include "base/utf8_path.hpp"
#include "base/win_handle.hpp"

#include <cwchar>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace lumora {
namespace {

constexpr const char* kLockFile = "lumora.lock";
constexpr std::string_view kRequest = "present\n";
constexpr std::string_view kAnswer = "ok\n";
constexpr DWORD kTalkMs = 3000;  // a peer that says nothing is left after this

std::string systemError(const std::string& what) { return what + ": " + lastWindowsError().code().message(); }

std::optional<std::wstring> pipeName(const std::filesystem::path& dataDir) {
    const WinHandle dir(::CreateFileW(dataDir.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!dir || !::GetFileInformationByHandle(dir.get(), &info)) return std::nullopt;
    wchar_t name[80];
    std::swprintf(name, std::size(name), L"\\\\.\\pipe\\lumora-instance-%08lx-%08lx%08lx", info.dwVolumeSerialNumber,
                  info.nFileIndexHigh, info.nFileIndexLow);
    return name;
}

// One overlapped read or write on `pipe`, to its end; false on a failure, after
// kTalkMs, or once `stop` (when given) is set.
bool transfer(HANDLE pipe, bool write, char* data, DWORD size, DWORD& done, HANDLE stop) {
    const WinHandle finished(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!finished) return false;
    OVERLAPPED io{};
    io.hEvent = finished.get();
    const BOOL started =
        write ? ::WriteFile(pipe, data, size, nullptr, &io) : ::ReadFile(pipe, data, size, nullptr, &io);
    if (!started && ::GetLastError() != ERROR_IO_PENDING) return false;
    const HANDLE events[2] = {finished.get(), stop};
    if (::WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, kTalkMs) != WAIT_OBJECT_0) {
        ::CancelIoEx(pipe, &io);
        ::GetOverlappedResult(pipe, &io, &done, TRUE);  // the buffer must outlive the cancelled call
        return false;
    }
    return ::GetOverlappedResult(pipe, &io, &done, FALSE);
}

bool send(HANDLE pipe, std::string_view message, HANDLE stop = nullptr) {
    std::string copy(message);
    DWORD done = 0;
    return transfer(pipe, true, copy.data(), static_cast<DWORD>(copy.size()), done, stop) && done == copy.size();
}

// Whether the next message is `expected`; a longer one fails the read.
bool receive(HANDLE pipe, std::string_view expected, HANDLE stop = nullptr) {
    std::string buffer(expected.size(), '\0');
    DWORD done = 0;
    return transfer(pipe, false, buffer.data(), static_cast<DWORD>(buffer.size()), done, stop) &&
           std::string_view(buffer.data(), done) == expected;
}

} // namespace

InstanceLock::Taken::Taken(const std::filesystem::path& dataDir)
    : std::runtime_error("a player is already running with this data directory (" + utf8FromPath(dataDir) + ")") {}

struct InstanceLock::Impl {
    WinHandle lock;
    std::filesystem::path dataDir;
    WinHandle pipe;
    WinHandle stop{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};  // set by the destructor to end the thread
    std::function<void()> present;
    std::thread thread;

    ~Impl() {
        if (!thread.joinable()) return;
        ::SetEvent(stop.get());
        thread.join();
    }

    // Waits for the next peer; false when stopped or the pipe fails.
    bool connect() {
        const WinHandle connected(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!connected) return false;
        OVERLAPPED io{};
        io.hEvent = connected.get();
        if (::ConnectNamedPipe(pipe.get(), &io) || ::GetLastError() == ERROR_PIPE_CONNECTED) return true;
        if (::GetLastError() != ERROR_IO_PENDING) return false;
        const HANDLE events[2] = {connected.get(), stop.get()};
        DWORD unused = 0;
        if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
            ::CancelIoEx(pipe.get(), &io);
            ::GetOverlappedResult(pipe.get(), &io, &unused, TRUE);
            return false;
        }
        return ::GetOverlappedResult(pipe.get(), &io, &unused, FALSE) || ::GetLastError() == ERROR_PIPE_CONNECTED;
    }

    void answer() {
        while (connect()) {
            if (receive(pipe.get(), kRequest, stop.get())) {
                log::debug("instance", "another start asked to bring the window to the front");
                present();
                // Disconnecting throws away an answer not yet read: wait until the
                // peer has read it and closed its end (the read then fails).
                char rest = 0;
                DWORD unused = 0;
                if (send(pipe.get(), kAnswer, stop.get())) transfer(pipe.get(), false, &rest, 1, unused, stop.get());
            }
            ::DisconnectNamedPipe(pipe.get());
            if (::WaitForSingleObject(stop.get(), 0) == WAIT_OBJECT_0) return;
        }
    }
};

InstanceLock::InstanceLock(const std::filesystem::path& dataDir) : impl_(std::make_unique<Impl>()) {
    std::error_code ignored;
    std::filesystem::create_directories(dataDir, ignored);  // a failure shows in the open below
    impl_->dataDir = dataDir;
    const std::filesystem::path file = dataDir / kLockFile;
    impl_->lock = WinHandle(
        ::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (impl_->lock) return;
    if (::GetLastError() == ERROR_SHARING_VIOLATION) throw Taken(dataDir);
    log::warn("instance", "no lock on the data directory: another start would not be told apart",
              systemError(utf8FromPath(file)));
}

InstanceLock::~InstanceLock() = default;

void InstanceLock::answerPresentRequests(std::function<void()> present) {
    Impl& d = *impl_;
    if (!d.lock || d.thread.joinable()) return;
    const auto name = pipeName(d.dataDir);
    if (name && d.stop)
        d.pipe = WinHandle(::CreateNamedPipeW(
            name->c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 64, 64, 0, nullptr));
    if (!d.pipe) {
        log::warn("instance", "later starts cannot bring the window to the front", systemError("pipe"));
        return;
    }
    d.present = std::move(present);
    d.thread = std::thread([&d] {
        nameThisThread("lumora-lock");
        d.answer();
    });
}

bool askToPresent(const std::filesystem::path& dataDir) {
    const auto name = pipeName(dataDir);
    if (!name) return false;
    auto open = [&] {
        return WinHandle(::CreateFileW(name->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OVERLAPPED, nullptr));
    };
    WinHandle pipe = open();
    // The holder's one instance may be busy with another start for a moment.
    if (!pipe && ::GetLastError() == ERROR_PIPE_BUSY && ::WaitNamedPipeW(name->c_str(), kTalkMs)) pipe = open();
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!pipe || !::SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr)) return false;
    return send(pipe.get(), kRequest) && receive(pipe.get(), kAnswer);
}

} // namespace lumora
