// One player per application-data directory: the first start holds a lock on
// `lumora.lock` there for the life of its process, and later starts find it
// taken. The lock belongs to the open file, so the system drops it when the
// process ends in any way (a crash or SIGKILL included) and no stale lock can
// block the next start. The holder may also answer later starts' requests to
// bring its window to the front.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

namespace lumora {

class InstanceLock {
public:
    // Another process holds the lock; what() says so and names the directory.
    class Taken : public std::runtime_error {
    public:
        explicit Taken(const std::filesystem::path& dataDir);
    };

    // Creates the directory if needed and takes the lock. Throws Taken when
    // another process holds it. A lock file that cannot be made (a read-only
    // directory) is a warning in the log: the program goes on without the lock.
    explicit InstanceLock(const std::filesystem::path& dataDir);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // From now on a later start's request to present runs `present` on a thread
    // of this object's own, until it is destroyed. Requests come from processes
    // of this user only. Once at most; a failure is a warning in the log.
    void answerPresentRequests(std::function<void()> present);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Asks the process holding the lock of `dataDir` to bring its window to the
// front. True once it has taken the request; false when nothing answers (the
// holder has no window, or has ended meanwhile). Waits at most a few seconds.
bool askToPresent(const std::filesystem::path& dataDir);

} // namespace lumora
