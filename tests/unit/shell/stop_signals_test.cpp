// SIGINT and SIGTERM reach the stop action outside the signal handler.
#include "shell/stop_signals.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <future>
#include <mutex>

using namespace lumora::shell;

TEST(StopSignals, TheStopRunsOnItsOwnThreadSoItMayTakeALockTheInterruptedThreadHolds) {
    for (const int signal : {SIGINT, SIGTERM}) {
        std::mutex lock;
        std::atomic<int> runs{0};
        std::promise<std::thread::id> ran;
        auto stopped = ran.get_future();
        {
            StopSignals signals([&] {
                std::lock_guard held(lock);
                if (runs++ == 0) ran.set_value(std::this_thread::get_id());
            });
            {
                // Stopping inside the handler would wait here for ever: this
                // thread takes the signal while it holds the lock.
                std::lock_guard held(lock);
                std::raise(signal);
                std::raise(signal);
            }
            ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready) << signal;
            EXPECT_NE(stopped.get(), std::this_thread::get_id());
        }
        EXPECT_EQ(runs, 1) << "a second signal stops again";
        struct sigaction action {};
        sigaction(signal, nullptr, &action);
        EXPECT_EQ(action.sa_handler, SIG_DFL) << "the default action is not back";
    }
}
