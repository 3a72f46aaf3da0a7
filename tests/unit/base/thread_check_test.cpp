// Debug builds stop a program that uses a loop's timers or a task scope from a
// thread other than its own, and let the same objects change hands when no one
// else is using them.
#include "base/event_loop.hpp"
#include "base/task.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace lumora;

namespace {

class ThreadCheckDeathTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kThreadChecks) GTEST_SKIP() << "thread checks are compiled into debug builds only";
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

Task<void> nothing() { co_return; }

// Runs fn on a thread of its own and waits for it.
template <class F> void onOtherThread(F fn) { std::thread(fn).join(); }

} // namespace

TEST_F(ThreadCheckDeathTest, TimersOfALoopAreMadeAndCancelledOnItsThreadOnly) {
    EXPECT_DEATH(
        {
            ManualLoop loop;
            onOtherThread([&] { Timer t = loop.after(10, [] {}); });
        },
        "EventLoop::schedule used off its thread");
    EXPECT_DEATH(
        {
            ManualLoop loop;
            Timer t = loop.after(10, [] {});
            onOtherThread([&] { t.cancel(); });
        },
        "Timer::cancel used off its thread");
    // A loop running on its own thread belongs to that thread while it runs.
    EXPECT_DEATH(
        {
            RunLoop loop;
            std::promise<void> running;
            std::thread runner([&] { loop.run(); });
            loop.post([&] { running.set_value(); });
            running.get_future().wait();
            Timer t = loop.every(1000, [] {});
        },
        "EventLoop::schedule used off its thread");
}

TEST_F(ThreadCheckDeathTest, ATaskScopeSpawnsOnTheThreadOfItsFirstSpawnOnly) {
    EXPECT_DEATH(
        {
            TaskScope scope;
            scope.spawn(nothing());
            onOtherThread([&] { scope.spawn(nothing()); });
        },
        "TaskScope::spawn used off its thread");
}

TEST_F(ThreadCheckDeathTest, ObjectsChangeThreadsWhenTheirLoopDoes) {
    // Made on this thread, used on the thread that runs the loop, and back here
    // once it has stopped: every use is on the thread that owns the loop then.
    RunLoop loop;
    TaskScope scope;  // its first spawn is on the loop's thread
    Timer made;
    int ticks = 0;
    std::thread runner([&] { loop.run(); });
    loop.post([&] {
        made = loop.after(0, [&] { ++ticks; });
        scope.spawn(nothing());
        loop.quit();
    });
    runner.join();
    EXPECT_EQ(ticks, 1);
    made.cancel();
    Timer again = loop.after(5, [&] { ++ticks; });
    EXPECT_TRUE(loop.runUntil([&] { return ticks == 2; }, 5000));
}
