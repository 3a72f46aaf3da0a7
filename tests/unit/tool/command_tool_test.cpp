// lumora-tool command, run as a process the way support staff run it.
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

// Each test gets a fresh temporary data directory, so what one call saves or downloads is seen
// only by later calls in the same test.
struct CommandTool : ::testing::Test {
    TempDir data;
    ProcessResult tool(std::vector<std::string> args) {
        // Prepends the program and the "command" subcommand, so callers pass just the call name
        // and its JSON arguments.
        args.insert(args.begin(), {LUMORA_TOOL, "command"});
        return runProcess(args, {"LUMORA_DATA_DIR=" + data.path().string()});
    }
};

} // namespace

TEST_F(CommandTool, DownloadsATrackAndPrintsItsPath) {
    TestServer server;
    server.http().Get("/x.mp3", [](const httplib::Request&, httplib::Response& res) { res.set_content("ID3abc", "audio/mpeg"); });
    server.start();
    // The arguments go as one JSON object in a single argv entry, with the server's URL spliced
    // between raw-string pieces.
    const auto r = tool({"download_track", R"({"url":")" + server.url("/x.mp3") + R"(","trackId":"42","folderName":"Rock"})"});
    // The download lands under the data directory in "musicas", then folderName, then trackId plus
    // ".mp3": here musicas/Rock/42.mp3.
    const auto file = data.path() / "musicas" / "Rock" / "42.mp3";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\"" + file.string() + "\"\n");
    EXPECT_EQ(readFile(file), "ID3abc");
}

TEST_F(CommandTool, PrintsTextResultsAsJsonStringsAndNoneAsNull) {
    // With nothing saved, the result is the text "{}", printed JSON-encoded as "\"{}\"".
    EXPECT_EQ(tool({"get_saved_preferences"}).out, "\"{}\"\n");
    EXPECT_EQ(tool({"save_preferences", R"({"content":"{\"a\":\"é\"}"})"}).out, "null\n");
    // The saved text comes back as an escaped JSON string with the é left as it is; an explicit
    // "{}" argument works like none.
    EXPECT_EQ(tool({"get_saved_preferences", "{}"}).out, "\"{\\\"a\\\":\\\"é\\\"}\"\n");
}

TEST_F(CommandTool, RefusalsAndFailuresGoToTheErrorStreamWithStatusOne) {
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"no_such_command", "{}"}, "unknown call no_such_command\n"},
        {{"delete_playlist_folder", "{}"}, "missing argument folderName\n"},
        {{"delete_playlist_folder", R"({"folderName":7})"}, "argument folderName must be a string\n"},
        {{"delete_playlist_folder", R"({"folderName":".."})"}, "invalid folder name: ..\n"},
        {{"download_track", R"({"url":"ftp://127.0.0.1/x","trackId":"1","folderName":"Rock"})"},
         "Protocol \"ftp\" not supported or disabled in libcurl\n"},
    };
    // Each refusal leaves standard output empty and writes just its one message line to standard
    // error, with status 1.
    for (const auto& c : cases) {
        const auto r = tool(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    // Arguments that are not JSON also end with status 1; only the status is checked here.
    EXPECT_EQ(tool({"save_preferences", "{not json"}).status, 1);
}
