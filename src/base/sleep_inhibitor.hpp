// Keeps the desktop session from going idle (and so from suspending on idle)
// while it is held: the player holds it while music is meant to sound. On Linux
// it talks to the session's own service on a thread of its own, so holding and
// releasing never wait; where no session service answers, it says so once in
// the log (info) and does nothing more until one appears. On Windows it is a
// power request, whose calls return at once.
#pragma once

#include <memory>
#include <string>

namespace lumora {

class SleepInhibitor {
public:
    // `application` and `reason` are what the desktop shows for the hold.
    SleepInhibitor(std::string application, std::string reason);
    // Releases a hold still in place before it returns.
    ~SleepInhibitor();
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // Thread-safe and asynchronous; only the last wish counts.
    void hold(bool held);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace lumora
