#include "host/command_table.hpp"

#include "host_fixture.hpp"

using namespace lumora;
using nlohmann::json;

using CommandTable = test::HostFixture;

TEST_F(CommandTable, RefusesBadRequestsBeforeAnyCommandRuns) {
    const struct {
        std::string name;
        json args;
        std::string error;
    } cases[] = {
        {"get_saved_preference", json::object(), "command get_saved_preference not found"},
        {"Download_track", json::object(), "command Download_track not found"},
        {"download_track", json{{"url", "http://127.0.0.1:1/x"}, {"trackId", "1"}},
         "invalid args for command download_track: missing required key folderName"},
        {"download_track", json{{"url", "http://127.0.0.1:1/x"}, {"trackId", 1}, {"folderName", "a"}},
         "invalid args for command download_track: trackId must be a string"},
        {"save_preferences", json{{"content", nullptr}}, "invalid args for command save_preferences: content must be a string"},
        {"delete_events_folder", json::array(), "invalid args for command delete_events_folder: expected an object"},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(host::checkCommand(c.name, c.args), host::CommandRefused);
        EXPECT_EQ(failure(host::runCommand(host, c.name, c.args)), c.error);
    }
    EXPECT_TRUE(test::listTree(data.path()).empty());
}

TEST_F(CommandTable, RunsCommandsByNameWithJsonResults) {
    EXPECT_EQ(run(host::runCommand(host, "get_saved_preferences", json::object())), json("{}"));
    EXPECT_EQ(run(host::runCommand(host, "save_preferences", json{{"content", "abc"}, {"extra", 1}})), json(nullptr));
    EXPECT_EQ(run(host::runCommand(host, "get_saved_preferences", json::object())), json("abc"));
    EXPECT_EQ(run(host::runCommand(host, "delete_playlist_folder", json{{"folderName", "Rock"}})), json(nullptr));
}
