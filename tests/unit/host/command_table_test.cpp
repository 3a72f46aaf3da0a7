/*
 * Checks that the host's command table refuses bad calls before running them and runs good ones by
 * name with JSON results. Each bad request must both make checkCommand throw CallRefused and make
 * runCommand fail with the exact message, and none may create anything under the data folder.
 */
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
        {"get_saved_preference", json::object(), "unknown call get_saved_preference"},
        {"Download_track", json::object(), "unknown call Download_track"},
        {"download_track", json{{"url", "http://127.0.0.1:1/x"}, {"trackId", "1"}},
         "missing argument folderName"},
        {"download_track", json{{"url", "http://127.0.0.1:1/x"}, {"trackId", 1}, {"folderName", "a"}},
         "argument trackId must be a string"},
        {"save_preferences", json{{"content", nullptr}}, "argument content must be a string"},
        {"delete_events_folder", json::array(), "args must be an object"},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(host::checkCommand(c.name, c.args), CallRefused);
        // failure() gives the message the task ended with; for example, an integer trackId yields
        // "argument trackId must be a string".
        EXPECT_EQ(failure(host::runCommand(host, c.name, c.args)), c.error);
    }
    EXPECT_TRUE(test::listTree(data.path()).empty());
}

TEST_F(CommandTable, RunsCommandsByNameWithJsonResults) {
    EXPECT_EQ(run(host::runCommand(host, "get_saved_preferences", json::object())), json("{}"));
    // The unlisted "extra" argument is ignored rather than refused, and a save answers null.
    EXPECT_EQ(run(host::runCommand(host, "save_preferences", json{{"content", "abc"}, {"extra", 1}})), json(nullptr));
    EXPECT_EQ(run(host::runCommand(host, "get_saved_preferences", json::object())), json("abc"));
    EXPECT_EQ(run(host::runCommand(host, "delete_playlist_folder", json{{"folderName", "Rock"}})), json(nullptr));
}
