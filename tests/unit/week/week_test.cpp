// A week of `lumora-tool play` against the demo service in-process: the demo
// catalogue with its files at 8 kHz mono, fifty event settings of every kind, from
// a Monday through a night whose clocks go forward. What `lumora-tool schedule`
// previews for the same week must be heard and logged, the play log must
// account for every moment, the mix must never fall silent for more than 2 s
// and the resident memory must stay flat after the first hour.
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/zone_guard.hpp"
#include "unit/demo/demo_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

using namespace lumora;
using nlohmann::json;

namespace {

constexpr const char* kEmail = "loja@example.com";
constexpr const char* kPassword = "s3nha";
// Central European rules: summer time from 02:00 on the last Sunday of March.
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kFrom = "2026-03-23T00:00";  // a Monday; the clocks go forward on the 29th
constexpr int kMinutes = 7 * 24 * 60;
constexpr std::int64_t kMemoryGrowthKb = 2 * 1024;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryMeasured = false;  // AddressSanitizer holds freed memory back (its quarantine)
#else
constexpr bool kMemoryMeasured = true;
#endif
constexpr std::uint64_t kSeed = 20260323;  // the same rotations on every run, so a failure can be played again
// How late a firing may sound: a timed one within its minute, or later only
// back to back behind other events; one that waits for a track change at the
// first change after it (the second when the first was the jump into a new
// rotation, which leaves the events for the change after it).
constexpr std::int64_t kTimedSlackMs = 60'000;
constexpr int kMostChangesPassed = 1;

// Fifty settings over the catalogue's four spots, a table of every kind: exact
// times with plays per firing and weekdays, windows with periods, local
// date-times inside the week (one in the hour that does not exist), validity
// dates that start or end mid-week, and the same at the next track change or
// song's end.
json weekSettings() {
    const char* spots[] = {"e2001", "e2002", "e2003", "e2004"};
    json settings = json::array();
    for (int i = 0; i < 50; ++i) {
        json s = {{"id", 900 + i}, {"event_id", spots[i % 4]}, {"updated_at", "2026-03-01T00:00:00Z"}};
        const int type = i % 5 == 3 ? 0 : i % 5 == 4 ? 2 : 1;  // between songs, song's end, timed
        s["frequency_type"] = type;
        s["interval"] = i % 7 == 0 ? 2 : 1;
        char hhmm[6];
        std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", (i * 5) % 24, (i * 13 + 1) % 60);
        switch (i % 4) {
        case 0: s["exact_time"] = hhmm; break;
        case 1:
            s["start_time"] = hhmm;
            s["end_time"] = "23:30";
            s["time_interval"] = 3600 * (1 + i % 3) + 60 * (i % 11);
            break;
        case 2: {
            // A local date-time on one day of the week; the one at 02:30 on the 29th does not exist.
            char at[20];
            std::snprintf(at, sizeof at, "2026-03-%02dT%s:00", 23 + i % 7, i == 6 ? "02:30" : hhmm);
            s["exact_time"] = at;
            break;
        }
        case 3:
            s["start_time"] = "07:00";
            s["end_time"] = "22:00";
            s["time_interval"] = 5400 + 60 * i;
            break;
        }
        if (i % 6 == 1) s["valid_days"] = {1, 3, 5};
        if (i % 6 == 2) s["valid_days"] = {0, 6};
        if (i % 9 == 4) s["valid_from"] = "2026-03-26T12:00:00";
        if (i % 9 == 5) s["validate_at"] = "2026-03-27T18:00:00";
        settings.push_back(s);
    }
    return settings;
}

demo::Json weekCatalogue() {
    demo::Json catalogue = demo::defaultCatalogue(kEmail, kPassword);
    catalogue["customers"][0]["events_settings"] = weekSettings();
    // The same music at a low rate and in mono, so that a week decodes in minutes.
    for (auto& entry : catalogue["metadata"]) {
        entry["rate"] = 8000;
        entry["channels"] = 1;
    }
    return catalogue;
}

// Milliseconds since the epoch of a play log time such as 2026-03-29T03:00:00.000+02:00.
std::int64_t instantOf(const std::string& text) {
    std::tm tm{};
    int ms = 0, offH = 0, offM = 0;
    char sign = '+';
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%d%c%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &ms, &sign, &offH, &offM) != 10) {
        ADD_FAILURE() << "not a play log time: " << text;
        return 0;
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    const std::int64_t offset = (sign == '-' ? -1 : 1) * (offH * 60 + offM) * 60;
    return (std::int64_t(timegm(&tm)) - offset) * 1000 + ms;
}

// Milliseconds since the epoch of a local minute "YYYY-MM-DD HH:MM", in the zone of the process.
std::int64_t localMinute(const std::string& date, const std::string& time) {
    std::tm tm{};
    std::sscanf((date + " " + time).c_str(), "%d-%d-%d %d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                &tm.tm_min);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    return std::int64_t(std::mktime(&tm)) * 1000;
}

struct Firing {
    std::int64_t atMs = 0;
    std::string settingId;
    std::string type;
};

class SimulatedWeek : public demo::test::DemoServiceTest {
protected:
    void SetUp() override { start(weekCatalogue()); }

    std::vector<Firing> preview() {
        const auto preferences = work.path() / "preferences.json";
        std::ofstream(preferences) << getJson("/customer-preferences/customer/1042", login(kEmail, kPassword)).dump();
        const auto r = test::runProcess({LUMORA_TOOL, "schedule", "--preferences", preferences.string(), "--from", kFrom,
                                         "--hours", std::to_string(kMinutes / 60)},
                                        {std::string("TZ=") + kZone});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<Firing> firings;
        std::istringstream lines(r.out);
        for (std::string date, time, id, event, type; lines >> date >> time >> id >> event >> type;)
            firings.push_back({localMinute(date, time), id, type});
        return firings;
    }

    std::vector<json> playLog() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(data.path() / "logs")) files.push_back(entry.path());
        std::sort(files.begin(), files.end());  // plays-YYYY-MM-DD.jsonl, in order of days
        std::vector<json> lines;
        for (const auto& file : files) {
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
        }
        return lines;
    }

    test::TempDir data;  // the player's application-data directory
    test::TempDir work;
};

TEST_F(SimulatedWeek, EveryFiringIsHeardTheLogIsWholeAndNothingGrows) {
    test::ZoneGuard zone(kZone);
    const std::vector<Firing> firings = preview();
    std::map<std::string, int> firingsPerType;
    for (const Firing& f : firings) ++firingsPerType[f.type];
    // The table reaches every kind. A date-time fires daily at its local time of day; one in the hour
    // that does not exist reads as the same time an hour on.
    EXPECT_GT(firingsPerType["TIME_BASED"], 100);
    EXPECT_GT(firingsPerType["BETWEEN_SONGS"], 50);
    EXPECT_GT(firingsPerType["END_OF_SONG"], 50);
    int at0330 = 0;
    for (const Firing& f : firings) {
        if (f.settingId != "906") continue;
        const std::time_t at = f.atMs / 1000;
        std::tm local{};
        localtime_r(&at, &local);
        EXPECT_EQ(local.tm_hour * 60 + local.tm_min, 3 * 60 + 30) << at;
        ++at0330;
    }
    EXPECT_EQ(at0330, 7);

    const auto r = test::runProcess(
        {LUMORA_TOOL, "play", "--api-url", service->apiUrl(), "--email", kEmail, "--from", kFrom, "--minutes",
         std::to_string(kMinutes), "--rate", "8000", "--silences", "2", "--memory-at", "60", "--memory-at",
         std::to_string(kMinutes), "--seed", std::to_string(kSeed)},
        {"LUMORA_DATA_DIR=" + data.path().string(), std::string("TZ=") + kZone}, std::string(kPassword) + "\n");
    ASSERT_EQ(r.status, 0) << r.err;

    // Standard output: no silent stretch of 2 s or more, and the memory at the first hour and at the end.
    std::vector<long> memoryKb;
    std::istringstream out(r.out);
    for (std::string word, rest; out >> word && std::getline(out, rest);) {
        if (word == "memory") memoryKb.push_back(std::stol(rest.substr(rest.rfind(' ') + 1)));
        else ADD_FAILURE() << word << rest;  // a silence
    }
    ASSERT_EQ(memoryKb.size(), 2u) << r.out;
    if (kMemoryMeasured) {
        EXPECT_LE(memoryKb[1] - memoryKb[0], kMemoryGrowthKb) << "after the first hour " << memoryKb[0] << " kB";
    }

    // The play log tiles the week: each line starts where the one before ended.
    const std::vector<json> lines = playLog();
    ASSERT_FALSE(lines.empty());
    std::vector<std::int64_t> starts, ends;  // of each line, in ms since the epoch
    for (const json& line : lines) {
        starts.push_back(instantOf(line["start"]));
        ends.push_back(instantOf(line["end"]));
    }
    const std::int64_t weekStart = localMinute("2026-03-23", "00:00");
    EXPECT_EQ(starts.front(), weekStart);
    EXPECT_EQ(ends.back(), weekStart + std::int64_t(kMinutes) * 60'000);
    int gaps = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::int64_t gap = starts[i] - ends[i - 1];
        if (gap != 0 && ++gaps <= 5)
            ADD_FAILURE() << "a gap of " << gap << " ms before " << lines[i].dump() << "\nafter " << lines[i - 1].dump();
    }
    EXPECT_EQ(gaps, 0);

    // Every firing previewed is heard, as often as its setting says, from its minute on.
    std::map<std::string, std::vector<std::size_t>> heard;  // indices into `lines`
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i]["kind"] != "scheduled") continue;
        EXPECT_EQ(lines[i]["ended"], "finished") << lines[i];
        heard[lines[i]["setting"]].push_back(i);
    }
    std::map<std::string, int> plays;  // per firing, from the settings
    for (const json& s : weekSettings()) plays[std::to_string(int(s["id"]))] = s["interval"];
    std::map<std::string, std::size_t> used;
    int late = 0;
    for (const Firing& f : firings) {
        auto& next = used[f.settingId];
        const auto& got = heard[f.settingId];
        if (next + plays[f.settingId] > got.size()) {
            ADD_FAILURE() << "setting " << f.settingId << " was not heard for its firing at " << f.atMs;
            continue;
        }
        const std::size_t index = got[next];
        const std::int64_t at = starts[index];
        const bool queued = index > 0 && lines[index - 1]["kind"] == "scheduled" &&
                            lines[index - 1]["end"] == lines[index]["start"];
        // Track changes after the firing and before the batch it played in began.
        std::size_t batch = index;
        while (batch > 0 && lines[batch - 1]["kind"] == "scheduled" && lines[batch - 1]["end"] == lines[batch]["start"])
            --batch;
        int changesPassed = 0;
        // The lines tile the week, so their ends rise.
        for (auto i = std::size_t(std::upper_bound(ends.begin(), ends.end(), f.atMs) - ends.begin()); i < batch; ++i)
            changesPassed += lines[i]["kind"] != "scheduled" && ends[i] < starts[batch] &&
                             (lines[i]["ended"] == "finished" || lines[i]["ended"] == "crossfaded");
        const bool onTime = f.type == "TIME_BASED" ? at < f.atMs + kTimedSlackMs || queued : changesPassed <= kMostChangesPassed;
        if ((at < f.atMs || !onTime) && ++late <= 5) {
            std::string before;
            for (std::size_t i = index >= 6 ? index - 6 : 0; i < index; ++i) before += "\n  " + lines[i].dump();
            ADD_FAILURE() << "setting " << f.settingId << " (" << f.type << ") due at " << f.atMs << " was heard at "
                          << lines[index] << " after" << before;
        }
        next += plays[f.settingId];
    }
    EXPECT_EQ(late, 0);
    for (const auto& [id, got] : heard) EXPECT_EQ(used[id], got.size()) << "setting " << id << " was heard unasked";
}

} // namespace
