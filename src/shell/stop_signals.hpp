// SIGINT and SIGTERM turned into an ordinary call on a thread of its own: a
// signal handler may not take locks, and stopping the server does. The handler
// only writes the signal's number to a pipe that the thread reads.
#pragma once

#include <functional>
#include <thread>

namespace lumora::shell {

class StopSignals {
public:
    // From now on the first SIGINT or SIGTERM runs `stop`, once, on this
    // object's thread. One at a time in a process.
    explicit StopSignals(std::function<void()> stop);
    ~StopSignals();  // restores the signals' default actions and ends the thread
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    std::function<void()> stop_;
    std::thread thread_;
};

} // namespace lumora::shell
