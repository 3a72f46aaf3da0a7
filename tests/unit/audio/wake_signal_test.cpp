// The decoder's wake: wakes given before a wait are used up by it, and a wake
// reaches a thread that sleeps.
#include "audio/wake_signal.hpp"

#include <gtest/gtest.h>

#include <thread>

using lumora::audio::WakeSignal;

TEST(WakeSignal, WakesBeforeAWaitAreUsedUpByIt) {
    WakeSignal signal;
    signal.wake();
    signal.wake();
    signal.wait();  // returns at once
    // Nothing is left over: the next wait needs a wake of its own.
    std::thread waker([&] { signal.wake(); });
    signal.wait();
    waker.join();
}

TEST(WakeSignal, PingPongBetweenTwoThreadsSeesEveryStep) {
    // Each side sleeps until the other has published its step; a lost wake
    // hangs the test, and a wake that does not publish shows a wrong count.
    WakeSignal toWorker, toMain;
    int step = 0;  // written by one side at a time, handed over by the wakes
    int workerMissed = 0, mainMissed = 0;
    constexpr int kRounds = 20000;
    std::thread worker([&] {
        for (int i = 0; i < kRounds; ++i) {
            toWorker.wait();
            workerMissed += step != 2 * i + 1;
            ++step;
            toMain.wake();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        ++step;
        toWorker.wake();
        toMain.wait();
        mainMissed += step != 2 * i + 2;
    }
    worker.join();
    EXPECT_EQ(workerMissed, 0);
    EXPECT_EQ(mainMissed, 0);
}
