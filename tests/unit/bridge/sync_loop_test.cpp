// The sync loop's timing on virtual time: the interval, the backoff while the
// service cannot be reached, and nothing once the loop has gone.
#include "bridge/sync_loop.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <optional>

using namespace lumora;
using namespace lumora::bridge;
using Reach = SyncLoop::Reach;

namespace {

constexpr std::int64_t kSecond = 1000;

struct SyncLoopTest : ::testing::Test {
    ManualLoop loop;
    std::deque<Reach> outcomes;           // what the next attempts come to; reached when none is left
    std::vector<std::int64_t> attempts;   // virtual seconds at which each began
    std::optional<Resolver<Reach>> held;  // an attempt left waiting, when `hold` is set
    bool hold = false;

    SyncLoop::Attempt attempt() {
        return [this]() -> Task<Reach> {
            attempts.push_back(loop.nowMs() / kSecond);
            if (hold) {
                auto start = [this](Resolver<Reach> r) -> std::function<void()> {
                    held = r;
                    return {};
                };
                co_return co_await Async<Reach>(loop, std::move(start));
            }
            if (outcomes.empty()) co_return Reach::Reached;
            const Reach next = outcomes.front();
            outcomes.pop_front();
            co_return next;
        };
    }
    // The gaps between attempts, in seconds.
    std::vector<std::int64_t> gaps() const {
        std::vector<std::int64_t> out;
        std::int64_t last = 0;
        for (std::int64_t at : attempts) out.push_back(at - std::exchange(last, at));
        return out;
    }
};

} // namespace

TEST_F(SyncLoopTest, AttemptsEveryIntervalAndBacksOffWhileTheServiceCannotBeReached) {
    const struct {
        const char* name;
        std::int64_t intervalSeconds;
        std::vector<Reach> outcomes;
        std::int64_t runSeconds;
        std::vector<std::int64_t> gaps;
    } cases[] = {
        {"every interval", 900, {}, 2700, {900, 900, 900}},
        {"doubling up to 15 minutes", 3600, std::vector<Reach>(8, Reach::Unreachable), 3600 + 30 + 60 + 120 + 240 + 480 + 900 * 3 + 3600,
         {3600, 30, 60, 120, 240, 480, 900, 900, 900, 3600}},
        {"back to the interval after a success", 900,
         {Reach::Unreachable, Reach::Unreachable, Reach::Reached, Reach::Unreachable}, 900 + 30 + 60 + 900 + 30,
         {900, 30, 60, 900, 30}},
        {"never later than the interval", 10, {Reach::Unreachable, Reach::Unreachable, Reach::Unreachable}, 40,
         {10, 10, 10, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        attempts.clear();
        outcomes.assign(c.outcomes.begin(), c.outcomes.end());
        loop.virtualClock().setMs(0);
        {
            SyncLoop sync(loop, c.intervalSeconds * kSecond, attempt());
            loop.advance(c.runSeconds * kSecond);
        }
        EXPECT_EQ(gaps(), c.gaps);
    }
}

TEST_F(SyncLoopTest, AServiceUnreachableElsewhereBringsTheFirstRetryForward) {
    SyncLoop sync(loop, 900 * kSecond, attempt());
    loop.advance(5 * kSecond);
    outcomes = {Reach::Unreachable};
    sync.retrySoon();
    sync.retrySoon();  // already backing off: no sooner
    loop.advance(35 * kSecond + 60 * kSecond + 900 * kSecond);
    EXPECT_EQ(attempts, (std::vector<std::int64_t>{35, 95, 995}));
}

TEST_F(SyncLoopTest, NothingRunsOnceTheLoopHasGoneAndAnAttemptUnderWayEndsWithIt) {
    hold = true;
    {
        SyncLoop sync(loop, 60 * kSecond, attempt());
        loop.advance(60 * kSecond);
        ASSERT_EQ(attempts.size(), 1u);
        ASSERT_TRUE(held);
        sync.retrySoon();  // an attempt is under way: nothing changes
    }
    held->resolve(Reach::Unreachable);  // comes back late: dropped
    loop.advance(3600 * kSecond);
    EXPECT_EQ(attempts.size(), 1u);
}
