// lumora-tool plays, run as a process on a day file written by hand: the
// table, the events-only view, lines it cannot trust, and what it refuses.
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lumora;

namespace {

// A POSIX zone one hour-offset of three hours behind UTC, matching the -03:00 offsets in kDay, so
// the table's clock times equal the ones written in the file.
constexpr const char* kZone = "TZ=<-03>3";

struct PlaysTool : ::testing::Test {
    test::TempDir data;
    // Runs the real binary as a child process and returns its exit status with captured stdout and
    // stderr.
    test::ProcessResult tool(std::vector<std::string> args) {
        // The binary and the subcommand go first, so each test passes only the subcommand's own
        // options.
        args.insert(args.begin(), {LUMORA_TOOL, "plays"});
        // The data directory points at the fixture's temporary directory, so the tool reads logs
        // only from data/logs.
        return test::runProcess(args, {"LUMORA_DATA_DIR=" + data.path().string(), kZone});
    }
};

// A morning: music, a scheduled spot that interrupts it, the music going on,
// an event of the rotation from a playlist known only by its id, a calling, a
// firing found too late to play; among them a line a crash cut short and one
// far too long.
const std::string kDay =
    R"({"start":"2025-03-14T09:59:00.000-03:00","end":"2025-03-14T10:00:00.050-03:00","kind":"music","id":"t1",)"
    R"("title":"Faixa 1","playlistId":"p1","playlist":"Lista 1","ended":"interrupted"})"
    "\n"
    R"({"start":"2025-03-14T10:00:00.050-03:00","end":"2025-03-14T10:00:06.050-03:00","kind":"scheduled",)"
    R"("id":"ev1","title":"Spot","setting":"7","ended":"finished"})"
    "\n"
    R"({"start":"2025-03-14T10:00:06.050-03:00","end":"2025-03-14T10:00:36.300-03:00","kind":"music","id":"t1",)"
    R"("title":"Faixa 1","playlistId":"p1","playlist":"Lista 1","resumedAt":60.0,"ended":"crossfaded"})"
    "\n"
    R"({"start":"2025-03-14T10:00:36.300-03:00","end":"2025-03-14T10:00:51.300-03:00","kind":"event","id":"e2",)"
    "\n" +
    std::string(100 * 1024, ' ') + "\n" +
    R"({"start":"2025-03-14T10:00:36.300-03:00","end":"2025-03-14T10:00:51.300-03:00","kind":"event","id":"e2",)"
    R"("title":"Promoção de Março","playlistId":"p2","ended":"finished"})"
    "\n"
    R"({"start":"2025-03-14T10:01:00.000-03:00","end":"2025-03-14T10:01:03.000-03:00","kind":"calling",)"
    R"("id":"calling-1","title":"Chamada","ended":"finished"})"
    "\n"
    R"({"start":"2025-03-14T10:02:00.050-03:00","end":"2025-03-14T10:02:00.050-03:00","kind":"scheduled",)"
    R"("id":"ev1","title":"Spot","setting":"8","ended":"missed"})"
    "\n";

} // namespace

// kDay holds eight lines: the cut-short event line and the 100 KiB blank line are skipped, leaving
// 8 − 2 = 6 items.
TEST_F(PlaysTool, PrintsTheDayAsATable) {
    test::writeFile(data.path() / "logs" / "plays-2025-03-14.jsonl", kDay);
    const auto all = tool({"--date", "2025-03-14"});
    EXPECT_EQ(all.status, 0) << all.err;
    // Times are cut to whole seconds (10:00:36.300 prints 10:00:36), a scheduled kind carries its
    // setting, and the playlist column falls back to the id (p2) when there is no name, else "-".
    EXPECT_EQ(all.out, "start     end       kind         title              playlist  ended\n"
                       "09:59:00  10:00:00  music        Faixa 1            Lista 1   interrupted\n"
                       "10:00:00  10:00:06  scheduled:7  Spot               -         finished\n"
                       "10:00:06  10:00:36  music        Faixa 1            Lista 1   crossfaded\n"
                       "10:00:36  10:00:51  event        Promoção de Março  p2        finished\n"
                       "10:01:00  10:01:03  calling      Chamada            -         finished\n"
                       "10:02:00  10:02:00  scheduled:8  Spot               -         missed\n"
                       "6 items\n"
                       "2 lines skipped: damaged or too long\n");
    // The count of skipped lines goes to stdout with the table, so stderr stays empty on success.
    EXPECT_EQ(all.err, "");

    // The option may come before --date; the order of options does not matter.
    const auto events = tool({"--events-only", "--date", "2025-03-14"});
    EXPECT_EQ(events.status, 0) << events.err;
    // Only music is dropped, keeping scheduled, event and calling lines (4 of the 6), including
    // the missed firing; the skipped count is the same because every line is still read.
    EXPECT_EQ(events.out, "start     end       kind         title              playlist  ended\n"
                          "10:00:00  10:00:06  scheduled:7  Spot               -         finished\n"
                          "10:00:36  10:00:51  event        Promoção de Março  p2        finished\n"
                          "10:01:00  10:01:03  calling      Chamada            -         finished\n"
                          "10:02:00  10:02:00  scheduled:8  Spot               -         missed\n"
                          "4 items\n"
                          "2 lines skipped: damaged or too long\n");
}

TEST_F(PlaysTool, RefusesWhatIsNoDayAndSaysWhenADayHasNoLog) {
    // Each case is a usage error: no arguments, a missing value or date, an unpadded, impossible
    // or wrongly ordered date, a repeated option and an unknown one.
    const std::vector<std::vector<std::string>> refused{
        {},
        {"--date"},
        {"--events-only"},
        {"--date", "2025-3-14"},
        {"--date", "2025-02-30"},
        {"--date", "14/03/2025"},
        {"--date", "2025-03-14", "--date", "2025-03-15"},
        {"--date", "2025-03-14", "--events-only", "--events-only"},
        {"--date", "2025-03-14", "--verbose"},
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto r = tool(args);
        // Exit status 2 marks a usage error, kept apart from status 1 for a day without a log.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // rfind at position 0 checks only that stderr begins with the prefix.
        EXPECT_EQ(r.err.rfind("lumora-tool plays: ", 0), 0u) << r.err;
        // The usage text must start on its own line after the message.
        EXPECT_NE(r.err.find("\nusage: lumora-tool plays --date YYYY-MM-DD [--events-only]"), std::string::npos) << r.err;
    }

    // No file was written for the 13th, so the tool must name both the day and the exact path it
    // looked for.
    const auto missing = tool({"--date", "2025-03-13"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "lumora-tool plays: no play log for 2025-03-13 (" +
                               (data.path() / "logs" / "plays-2025-03-13.jsonl").string() + ")\n");
}
