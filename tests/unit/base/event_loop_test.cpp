/*
 * Checks the event loops. ManualLoop runs timers and posted work against a clock moved only by
 * advance, and RunLoop runs them in real time with posts from other threads. Timer handles own
 * their schedules: destroying, moving, cancelling or assigning over a handle controls whether the
 * callback runs. A last case converts a wall time to local fields under a time zone.
 */
#include "base/event_loop.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace lumora;

TEST(ManualLoop, TimersRunInDueOrderWithTheClockAtTheirDueTime) {
    ManualLoop loop;
    std::vector<std::string> log;
    // Each callback logs its name and the clock at the moment it runs; `what` is copied into it.
    auto note = [&](std::string what) { return [&, what] { log.push_back(what + "@" + std::to_string(loop.nowMs())); }; };
    Timer c = loop.after(300, note("c"));
    Timer a = loop.after(100, note("a"));
    Timer b1 = loop.after(200, note("b1"));
    Timer b2 = loop.after(200, note("b2"));  // same due time: order of making
    // Advancing 250 ms runs every timer due by then, with the clock set to each one's due time,
    // and leaves the clock at 250.
    loop.advance(250);
    EXPECT_EQ(log, (std::vector<std::string>{"a@100", "b1@200", "b2@200"}));
    EXPECT_EQ(loop.nowMs(), 250);
    loop.advance(50);
    EXPECT_EQ(log.back(), "c@300");
    // A one-shot timer is no longer active once it has fired.
    EXPECT_FALSE(c.active());
}

TEST(ManualLoop, RepeatingTimerKeepsItsBeatAndStopsWhenItsOwnerGoes) {
    ManualLoop loop;
    std::vector<std::int64_t> beats;
    {
        Timer t = loop.every(250, [&] { beats.push_back(loop.nowMs()); });
        loop.advance(1000);
        EXPECT_TRUE(t.active());
    }
    loop.advance(1000);
    // The handle went out of scope at 1000 ms, so the second advance adds no beats.
    EXPECT_EQ(beats, (std::vector<std::int64_t>{250, 500, 750, 1000}));
}

TEST(ManualLoop, CallbacksMayCancelOrReplaceTimers) {
    ManualLoop loop;
    int ticks = 0;
    Timer t;
    t = loop.every(10, [&] {
        // The timer cancels itself from inside its own callback on the third tick, at 30 ms.
        if (++ticks == 3) t.cancel();
    });
    // At 15 ms the callback assigns over the handle that ran it, scheduling one more callback at
    // 115 ms; the total is 3 ticks plus 100.
    Timer other = loop.after(15, [&] { other = loop.after(100, [&] { ticks += 100; }); });
    loop.advance(200);
    EXPECT_EQ(ticks, 103);
}

TEST(ManualLoop, MovedTimerStillOwnsItsSchedule) {
    ManualLoop loop;
    int runs = 0;
    Timer a = loop.after(10, [&] { ++runs; });
    Timer b = std::move(a);
    EXPECT_FALSE(a.active());
    EXPECT_TRUE(b.active());
    b = Timer();  // assigning over cancels
    loop.advance(20);
    EXPECT_EQ(runs, 0);
}

TEST(ManualLoop, PostedWorkRunsBeforeDueTimersAndWallClockFollows) {
    ManualLoop loop(WallTime{} + std::chrono::hours(24));
    std::vector<int> order;
    Timer t = loop.after(0, [&] { order.push_back(2); });
    loop.post([&] {
        order.push_back(1);
        loop.post([&] { order.push_back(3); });
    });
    loop.runUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{1, 3, 2}));  // posted work first, then timers due now
    loop.advance(60'000);
    // The wall clock starts 24 hours after the epoch and moves with advance: 60000 ms adds one
    // minute.
    EXPECT_EQ(loop.clock().wallNow(), WallTime{} + std::chrono::hours(24) + std::chrono::minutes(1));
}

TEST(ManualLoop, WaitUntilRunsWorkPostedFromOtherThreads) {
    ManualLoop loop;
    int got = 0;
    std::thread worker([&] { loop.post([&] { got = 42; }); });
    EXPECT_TRUE(loop.waitUntil([&] { return got == 42; }, 5000));
    worker.join();
    // Waiting for cross-thread posts does not move the manual clock.
    EXPECT_EQ(loop.nowMs(), 0);
}

TEST(RunLoop, RunsPostsFromManyThreadsAndRealTimers) {
    RunLoop loop;
    int total = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 100; ++j) loop.post([&] { ++total; });
        });
    bool fired = false;
    Timer t = loop.after(20, [&] { fired = true; });
    // Eight threads post 100 each, so all work is done at 800.
    EXPECT_TRUE(loop.runUntil([&] { return total == 800 && fired; }, 5000));
    for (auto& th : threads) th.join();
}

TEST(RunLoop, QuitFromAnotherThreadEndsRun) {
    RunLoop loop;
    std::thread stopper([&] { loop.quit(); });
    loop.run();
    stopper.join();
    // With a predicate that never holds, runUntil returns false after its 10 ms limit.
    EXPECT_FALSE(loop.runUntil([] { return false; }, 10));  // times out
}

TEST(Clock, LocalTimeFollowsTheTimeZone) {
    // 2026-12-16 12:34:56.789 UTC was a Wednesday.
    const WallTime t = WallTime{} + std::chrono::milliseconds(1797424496789LL);
    // tzset is called after each change so the C library reloads the zone, and TZ is removed again
    // for later tests.
    setenv("TZ", "America/Sao_Paulo", 1);
    tzset();
    const LocalTime lt = toLocalTime(t);
    unsetenv("TZ");
    tzset();
    EXPECT_EQ(lt.year, 2026);
    EXPECT_EQ(lt.month, 12);
    EXPECT_EQ(lt.day, 16);
    // In this zone the local hour is three behind the UTC time given above, on the same day.
    EXPECT_EQ(lt.hour, 9);
    EXPECT_EQ(lt.minute, 34);
    EXPECT_EQ(lt.second, 56);
    EXPECT_EQ(lt.millisecond, 789);
    EXPECT_EQ(lt.weekday, 3);
}
