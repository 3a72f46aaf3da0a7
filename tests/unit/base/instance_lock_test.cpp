// One holder per data directory, and the requests to present that a later
// start sends the holder.
#include "base/instance_lock.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>

using namespace lumora;

TEST(InstanceLock, OneHolderPerDirectoryHoweverItIsNamedUntilItGoes) {
    test::TempDir dir;
    const auto data = dir.path() / "data";
    std::filesystem::create_directories(dir.path() / "other");
    std::filesystem::create_directory_symlink(data, dir.path() / "link");
    std::optional<InstanceLock> first(std::in_place, data);  // makes the directory
    for (const auto& path : {data, dir.path() / "link"}) {
        try {
            InstanceLock second(path);
            ADD_FAILURE() << path << " was taken twice";
        } catch (const InstanceLock::Taken& e) {
            EXPECT_EQ(std::string(e.what()), "a player is already running with this data directory (" + path.string() + ")");
        }
    }
    EXPECT_NO_THROW(InstanceLock{dir.path() / "other"});
    first.reset();
    EXPECT_NO_THROW(InstanceLock{data});
}

TEST(InstanceLock, AskingToPresentReachesOnlyAHolderThatAnswers) {
    test::TempDir dir;
    EXPECT_FALSE(askToPresent(dir.path()));  // nobody holds it
    std::atomic<int> presented{0};
    {
        InstanceLock lock(dir.path());
        EXPECT_FALSE(askToPresent(dir.path()));  // a holder without a window
        lock.answerPresentRequests([&presented] { ++presented; });
        EXPECT_TRUE(askToPresent(dir.path()));
        EXPECT_TRUE(askToPresent(dir.path()));
        EXPECT_EQ(presented, 2);
        test::TempDir other;
        InstanceLock elsewhere(other.path());
        elsewhere.answerPresentRequests([] {});
        EXPECT_TRUE(askToPresent(other.path()));
        EXPECT_EQ(presented, 2);  // each directory's holder hears its own
    }
    EXPECT_FALSE(askToPresent(dir.path()));  // gone with its holder
}
