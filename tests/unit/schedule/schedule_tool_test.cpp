// lumora-tool schedule, run as a process the way an operator previews a day.
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

// Each test gets a fresh temporary directory. preferences() always writes to the same file name,
// so a second call replaces the first file. run() puts the tool path and the "schedule" subcommand
// in front of the caller's arguments, and sets TZ so the tool's local time is chosen per call,
// defaulting to America/Sao_Paulo.
struct ScheduleTool : ::testing::Test {
    TempDir dir;
    std::string preferences(const std::string& json) {
        const auto file = dir.path() / "preferences.json";
        writeFile(file, json);
        return file.string();
    }
    ProcessResult run(std::vector<std::string> args, const std::string& zone = "America/Sao_Paulo") {
        args.insert(args.begin(), {LUMORA_TOOL, "schedule"});
        return runProcess(args, {"TZ=" + zone});
    }
};

} // namespace

// A window from 08:00 to 09:00 with no time_interval fires once a minute, and its end is
// exclusive. With --from 08:00 and --hours 1 that gives exactly the 60 lines from 08:00 to 08:59,
// and nothing at 09:00.
TEST_F(ScheduleTool, AWindowWithoutPeriodListsEachOfItsSixtyMinutes) {
    const auto prefs = preferences(
        R"({"events_settings":[{"id":"w1","event_id":"e1","frequency_type":1,"start_time":"08:00","end_time":"09:00"}]})");
    const auto r = run({"--preferences", prefs, "--from", "2024-06-03T08:00", "--hours", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected;
    // {:02} zero-pads the minute, so minute 5 is printed as "08:05".
    for (int m = 0; m < 60; ++m) expected += fmt::format("2024-06-03 08:{:02} w1 e1 TIME_BASED\n", m);
    EXPECT_EQ(r.out, expected);
}

// Settings fire in time order, and in list order within a minute; an exact time
// given as a UTC date-time fires at its local minute.
TEST_F(ScheduleTool, PreviewsSeveralSettingsInTheProgramsTimeZone) {
    // Here the settings are wrapped in a "data" object next to "result", while the first test puts
    // events_settings at the top level; the tool accepts both. Numeric ids are printed as they are
    // given.
    const auto prefs = preferences(R"({"data":{"events_settings":[
        {"id":9,"event_id":"late","frequency_type":2,"exact_time":"2024-01-01T12:30:00Z"},
        {"id":3,"event_id":"half-hourly","frequency_type":0,"exact_time":"09:00","time_interval":1800},
        {"id":4,"event_id":"odd","frequency_type":5,"exact_time":"09:30"}]},"result":true})");
    // A bare date starts the preview at midnight, so ten hours covers 00:00 up to 10:00 local
    // time. In this zone, 12:30Z is 09:30. The 1800-second interval gives 09:00 and 09:30. At
    // 09:30, the three settings print in list order: id 9, then 3, then 4. A frequency_type with
    // no name is printed as its number.
    const auto r = run({"--preferences", prefs, "--from", "2024-06-03", "--hours", "10"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "2024-06-03 09:00 3 half-hourly BETWEEN_SONGS\n"
              "2024-06-03 09:30 9 late END_OF_SONG\n"
              "2024-06-03 09:30 3 half-hourly BETWEEN_SONGS\n"
              "2024-06-03 09:30 4 odd 5\n");
    // With TZ=UTC the same exact time fires at 12:30. It is the only firing between 12:00 and
    // 13:00.
    const auto utc = run({"--preferences", prefs, "--from", "2024-06-03T12:00", "--hours", "1"}, "UTC");
    EXPECT_EQ(utc.out, "2024-06-03 12:30 9 late END_OF_SONG\n");
}

// Usage errors exit 2 and an unreadable file exits 1. The usage errors are a missing --hours, a
// --from that is no date, zero hours, a huge hour count and a repeated --hours. Every case must
// leave stdout empty.
TEST_F(ScheduleTool, RefusesBadArgumentsAndUnreadableFiles) {
    const auto prefs = preferences("{}");
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--preferences", prefs, "--from", "2024-06-03T08:00"}, 2},
        {{"--preferences", prefs, "--from", "tomorrow", "--hours", "1"}, 2},
        {{"--preferences", prefs, "--from", "2024-06-03T08:00", "--hours", "0"}, 2},
        {{"--preferences", prefs, "--from", "2024-06-03T08:00", "--hours", "1e9"}, 2},
        {{"--preferences", prefs, "--from", "2024-06-03T08:00", "--hours", "1", "--hours", "2"}, 2},
        {{"--preferences", (dir.path() / "missing.json").string(), "--from", "2024-06-03T08:00", "--hours", "1"}, 1},
    };
    for (const auto& c : cases) {
        const auto r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "");
        // rfind with position 0 can only match at the start, so this checks that stderr begins
        // with the tool's prefix.
        EXPECT_EQ(r.err.rfind("lumora-tool schedule: ", 0), 0u) << r.err;
    }
    // An empty object is valid preferences: the tool succeeds and prints nothing.
    EXPECT_EQ(run({"--preferences", prefs, "--from", "2024-06-03T08:00", "--hours", "24"}).out, "") << "no settings, no firings";
}
