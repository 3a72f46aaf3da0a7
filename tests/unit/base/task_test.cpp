/*
 * Tests of the coroutine layer. Async turns callback work, resolved from any thread, into
 * something a Task can co_await, and the awaiting Task resumes on the thread that drives the loop.
 * runSync drives a loop until a task gives its value or its exception. WorkerPool runs blocking
 * functions on its own threads and returns results through the loop. whenAll runs tasks side by
 * side and keeps their order, and TaskScope owns spawned tasks, cancelling their pending work when
 * it is destroyed.
 */
#include "base/event_loop.hpp"
#include "base/run_sync.hpp"
#include "base/task.hpp"
#include "base/worker_pool.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using namespace lumora;

namespace {

// Work that finishes on another thread after `ms` of real time.
Async<int> later(Executor& loop, int value, int ms) {
    // The setup receives the Resolver and returns the work's cancel action. Here that action is
    // empty, because a detached sleeping thread cannot be called back.
    return Async<int>(loop, [value, ms](Resolver<int> done) -> std::function<void()> {
        std::thread([done, value, ms]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            // Resolved on the sleeping thread, not the loop's; the tests check that the awaiting
            // code still resumes on the loop's thread.
            done.resolve(value);
        }).detach();
        return {};
    });
}

// The awaits run one after another: addLater(loop, 2, 3) waits 5 ms for 2, then 1 ms for 3, and
// gives 5.
Task<int> addLater(Executor& loop, int a, int b) {
    const int x = co_await later(loop, a, 5);
    const int y = co_await later(loop, b, 1);
    co_return x + y;
}

// The co_return makes this a coroutine, so the exception is kept in the Task and raised where it
// is awaited, not when failing() is called.
Task<int> failing() {
    throw std::runtime_error("boom");
    co_return 0;
}

} // namespace

TEST(Task, ResumesOnTheLogicThreadAfterWorkElsewhere) {
    RunLoop loop;
    const auto logicThread = std::this_thread::get_id();
    auto seq = [&]() -> Task<int> {
        const int v = co_await addLater(loop, 2, 3);
        EXPECT_EQ(std::this_thread::get_id(), logicThread);
        co_return v * 10;
    };
    EXPECT_EQ(runSync(loop, seq(), 5000), 50);
}

TEST(Task, ExceptionsTravelToTheAwaiter) {
    RunLoop loop;
    auto seq = []() -> Task<std::string> {
        try {
            co_await failing();
        } catch (const std::runtime_error& e) {
            co_return e.what();
        }
        co_return "not thrown";
    };
    EXPECT_EQ(runSync(loop, seq(), 5000), "boom");
}

TEST(WorkerPool, RunsBlockingWorkOffTheLogicThread) {
    RunLoop loop;
    WorkerPool pool(2);
    const auto logicThread = std::this_thread::get_id();
    auto seq = [&]() -> Task<bool> {
        const auto workerThread = co_await pool.run(loop, [] { return std::this_thread::get_id(); });
        co_await pool.run(loop, [] {});
        EXPECT_EQ(std::this_thread::get_id(), logicThread);
        co_return workerThread != logicThread;
    };
    EXPECT_TRUE(runSync(loop, seq(), 5000));
    // An exception thrown on a worker reaches runSync's caller with its type kept.
    auto fails = [&]() -> Task<void> { co_await pool.run(loop, []() -> int { throw std::logic_error("bad"); }); };
    EXPECT_THROW(runSync(loop, fails(), 5000), std::logic_error);
}

TEST(WhenAll, RunsTasksTogetherAndKeepsTheirOrder) {
    RunLoop loop;
    std::vector<Task<int>> tasks;
    // The slow first task must not hold back the start of the others: all 20 sleep
    // at once, so the whole takes about 100 ms rather than 20 x 100.
    for (int i = 0; i < 20; ++i) tasks.push_back([](Executor& l, int i) -> Task<int> {
        co_return co_await later(l, i, i == 0 ? 100 : 10);
    }(loop, i));
    const auto start = std::chrono::steady_clock::now();
    const auto results = runSync(loop, whenAll(std::move(tasks)), 5000);
    // This bound is far above the slowest task's 100 ms, so a busy machine does not fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    ASSERT_EQ(results.size(), 20u);
    // Results follow the vector's order, not the order of finishing: task 0 finishes last, yet its
    // value comes first.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(results[i], i);
    // An empty vector gives an empty result.
    EXPECT_TRUE(runSync(loop, whenAll(std::vector<Task<int>>{}), 5000).empty());
}

TEST(WhenAll, WaitsForEveryTaskThenRethrowsTheFirstFailure) {
    RunLoop loop;
    int finished = 0;
    std::vector<Task<void>> tasks;
    // Fails at once after counting itself, before the second task has run.
    tasks.push_back([](int& n) -> Task<void> {
        ++n;
        throw std::runtime_error("first");
        co_return;
    }(finished));
    tasks.push_back([](Executor& l, int& n) -> Task<void> {
        co_await later(l, 0, 20);
        ++n;
    }(loop, finished));
    EXPECT_THROW(runSync(loop, whenAll(std::move(tasks)), 5000), std::runtime_error);
    // Both tasks counted: the failure was held back until the 20 ms task finished.
    EXPECT_EQ(finished, 2);
}

TEST(TaskScope, DestroyingTheScopeDropsPendingResultsAndCancelsWork) {
    ManualLoop loop;
    bool resumed = false;
    bool cancelled = false;
    std::optional<Resolver<int>> pending;
    {
        TaskScope scope;
        scope.spawn([](Executor& l, bool& resumed, bool& cancelled, std::optional<Resolver<int>>& pending) -> Task<void> {
            // Keeps the Resolver outside the coroutine and returns a cancel action that records
            // that it ran.
            co_await Async<int>(l, [&](Resolver<int> r) -> std::function<void()> {
                pending.emplace(r);
                return [&] { cancelled = true; };
            });
            resumed = true;
        }(loop, resumed, cancelled, pending));
        EXPECT_EQ(scope.size(), 1u);
    }
    // Leaving the block destroyed the scope, which ran the cancel action of the work still
    // pending.
    EXPECT_TRUE(cancelled);
    pending->resolve(1);  // the work finishes after its owner is gone
    loop.runUntilIdle();
    // The late resolve never resumes the destroyed coroutine.
    EXPECT_FALSE(resumed);
}

TEST(TaskScope, FinishedTasksLeaveTheScopeAndErrorsReachTheHandler) {
    ManualLoop loop;
    TaskScope scope;
    std::string error;
    // Finishes inside spawn, since it never suspends, and leaves the scope at once.
    scope.spawn([]() -> Task<void> { co_return; }());
    scope.spawn([]() -> Task<void> {
        throw std::runtime_error("lost");
        co_return;
    }(), [&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            error = ex.what();
        }
    });
    EXPECT_EQ(scope.size(), 0u);
    EXPECT_EQ(error, "lost");
}
