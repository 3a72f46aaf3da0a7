// The play log on real files in a temporary folder: its lines and their local
// times, the day files, the removal of old days, writes that fail, reading a
// day back past lines that cannot be trusted, and the writer that times each
// line by what was heard.
#include "playback/play_log.hpp"

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/zone_guard.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

using namespace lumora;
using namespace lumora::playback;
using namespace std::chrono;

namespace lumora::playback {
// Failures show the line as the log writes it.
void PrintTo(const PlayRecord& record, std::ostream* out) { *out << playLine(record); }
} // namespace lumora::playback

namespace {

// A zone of its own, so that local time is not UTC by chance.
constexpr const char* kZone = "<-03>3";

WallTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
    return WallTime(sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms));
}

PlayRecord music(WallTime start, WallTime end, std::string id) {
    PlayRecord r;
    r.start = start;
    r.end = end;
    r.kind = PlayKind::Music;
    r.id = id;
    r.title = "Faixa " + id;
    r.playlistId = "p1";
    r.playlistName = "Lista 1";
    r.ended = PlayEnd::Crossfaded;
    return r;
}

std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

} // namespace

TEST(PlayLog, TimestampsAreLocalWithTheirOffsetThroughMidnightAndDaylightSaving) {
    struct Case {
        const char* zone;
        WallTime at;
        const char* text;
        const char* date;  // the day file it belongs to
    };
    const Case cases[] = {
        {kZone, utc(2025, 3, 15, 2, 59, 59, 999), "2025-03-14T23:59:59.999-03:00", "2025-03-14"},
        {kZone, utc(2025, 3, 15, 3, 0, 0), "2025-03-15T00:00:00.000-03:00", "2025-03-15"},
        // The hour that daylight saving skips: the offset changes, the instants follow one another.
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2025, 3, 30, 0, 59, 59, 500), "2025-03-30T01:59:59.500+01:00", "2025-03-30"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2025, 3, 30, 1, 0, 0), "2025-03-30T03:00:00.000+02:00", "2025-03-30"},
        {"<+0530>-5:30", utc(2025, 12, 31, 18, 30, 0, 1), "2026-01-01T00:00:00.001+05:30", "2026-01-01"},
        {"UTC0", utc(2024, 2, 29, 12, 0, 0), "2024-02-29T12:00:00.000+00:00", "2024-02-29"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.text);
        test::ZoneGuard zone(c.zone);
        EXPECT_EQ(localTimestamp(c.at), c.text);
        EXPECT_EQ(parseTimestamp(c.text), c.at);
        EXPECT_EQ(playLogFileName(localDate(c.at)), std::string("plays-") + c.date + ".jsonl");
    }
    // Text that is not a timestamp of the log.
    for (const char* bad : {"2025-03-14T23:59:59-03:00", "2025-03-14 23:59:59.999-03:00",
                            "2025-02-30T10:00:00.000+00:00", "2025-03-14T24:00:00.000+00:00",
                            "2025-03-14T10:00:00.000+0300", "2025-03-14T10:0x:00.000+00:00", ""})
        EXPECT_FALSE(parseTimestamp(bad)) << bad;
}

TEST(PlayLog, EachItemIsOneLineInTheFileOfItsStartsLocalDate) {
    test::ZoneGuard zone(kZone);
    test::TempDir data;
    const PlayLog log(data.path() / "logs");  // made by the first line
    // Across local midnight: the line goes by its start.
    const PlayRecord late = music(utc(2025, 3, 15, 2, 58, 0), utc(2025, 3, 15, 3, 1, 30, 250), "t1");
    PlayRecord spot;
    spot.start = late.end;
    spot.end = utc(2025, 3, 15, 3, 1, 36, 250);
    spot.kind = PlayKind::Scheduled;
    spot.id = "ev1";
    spot.title = "Spot \"Promoção\"";
    spot.setting = "7";
    spot.ended = PlayEnd::Finished;
    PlayRecord resumed = music(spot.end, utc(2025, 3, 15, 3, 3, 0), "t1");
    resumed.resumedAt = 210.125;
    resumed.ended = PlayEnd::Interrupted;
    for (const auto& r : {late, spot, resumed}) log.append(r);

    const auto first = data.path() / "logs" / "plays-2025-03-14.jsonl";
    const auto second = data.path() / "logs" / "plays-2025-03-15.jsonl";
    EXPECT_EQ(linesOf(first),
              (std::vector<std::string>{
                  R"({"start":"2025-03-14T23:58:00.000-03:00","end":"2025-03-15T00:01:30.250-03:00","kind":"music",)"
                  R"("id":"t1","title":"Faixa t1","playlistId":"p1","playlist":"Lista 1","ended":"crossfaded"})"}));
    EXPECT_EQ(linesOf(second),
              (std::vector<std::string>{
                  R"({"start":"2025-03-15T00:01:30.250-03:00","end":"2025-03-15T00:01:36.250-03:00","kind":"scheduled",)"
                  R"("id":"ev1","title":"Spot \"Promoção\"","setting":"7","ended":"finished"})",
                  R"({"start":"2025-03-15T00:01:36.250-03:00","end":"2025-03-15T00:03:00.000-03:00","kind":"music",)"
                  R"("id":"t1","title":"Faixa t1","playlistId":"p1","playlist":"Lista 1","resumedAt":210.125,)"
                  R"("ended":"interrupted"})"}));

    // Read back as written.
    const PlayDay day = readPlayDay(second);
    EXPECT_EQ(day.skipped, 0);
    EXPECT_EQ(day.records, (std::vector<PlayRecord>{spot, resumed}));
    EXPECT_EQ(readPlayDay(first).records, (std::vector<PlayRecord>{late}));
}

TEST(PlayLog, TextsTooLongAreCutBetweenCharacters) {
    test::TempDir data;
    const PlayLog log(data.path());
    PlayRecord r = music(utc(2025, 3, 14, 12, 0, 0), utc(2025, 3, 14, 12, 3, 0), "t1");
    r.title = std::string(PlayLog::kMaxTextBytes - 1, 'a') + "é and more";  // "é" is two bytes, across the limit
    log.append(r);
    const PlayDay day = readPlayDay(log.fileOf(localDate(r.start)));
    ASSERT_EQ(day.records.size(), 1u);
    EXPECT_EQ(day.records[0].title, std::string(PlayLog::kMaxTextBytes - 1, 'a'));
}

TEST(PlayLog, RemovesOnlyDayFilesOlderThanNinetyDays) {
    test::ZoneGuard zone(kZone);
    test::TempDir data;
    const auto folder = data.path() / "logs";
    std::filesystem::create_directories(folder);
    const struct {
        std::string name;
        bool kept;
    } cases[] = {
        {"plays-2025-03-14.jsonl", true},  // today
        {"plays-2024-12-14.jsonl", true},  // 90 days before
        {"plays-2024-12-13.jsonl", false},
        {"plays-2023-06-01.jsonl", false},
        {"plays-2025-04-01.jsonl", true},  // ahead of the clock
        {"plays-2024-02-30.jsonl", true},  // no such day: not one of ours
        {"plays-2020-1-01.jsonl", true},
        {"plays-2020-01-01.jsonl.bak", true},
        {"plays-2020-01-01.json", true},
        {"notes.txt", true},
    };
    for (const auto& c : cases) test::writeFile(folder / c.name, "x\n");
    std::filesystem::create_directories(folder / "plays-2020-01-02.jsonl");  // a folder, not a day file

    // 2025-03-14 21:30 local, which is already the 15th in UTC.
    PlayLog(folder).removeOldFiles(utc(2025, 3, 15, 0, 30, 0));
    for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(folder / c.name), c.kept) << c.name;
    EXPECT_TRUE(std::filesystem::exists(folder / "plays-2020-01-02.jsonl"));

    PlayLog(data.path() / "none").removeOldFiles(utc(2025, 3, 15, 0, 30, 0));  // no folder: nothing to do
}

TEST(PlayLog, ALineThatCannotBeWrittenIsDroppedWithAWarningAndTheNextOneGoesIn) {
    struct Case {
        const char* name;
        bool needsUser;                                       // root writes past permissions
        std::function<void(const std::filesystem::path&)> break_;  // given the logs folder
        std::function<void(const std::filesystem::path&)> mend;
    };
    const PlayRecord record = music(utc(2025, 3, 14, 12, 0, 0), utc(2025, 3, 14, 12, 3, 0), "t1");
    const std::string file = playLogFileName(localDate(record.start));
    const Case cases[] = {
        {"the folder is a file", false, [](const auto& f) { test::writeFile(f, "not a folder"); },
         [](const auto& f) { std::filesystem::remove(f); }},
        {"the disk is full", false,
         [&](const auto& f) {
             std::filesystem::create_directories(f);
             std::filesystem::create_symlink("/dev/full", f / file);
         },
         [&](const auto& f) { std::filesystem::remove(f / file); }},
        {"the folder is read-only", true,
         [](const auto& f) {
             std::filesystem::create_directories(f);
             std::filesystem::permissions(f, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
         },
         [](const auto& f) { std::filesystem::permissions(f, std::filesystem::perms::owner_all); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsUser && geteuid() == 0) continue;
        test::TempDir data;
        const auto folder = data.path() / "logs";
        const PlayLog log(folder);
        c.break_(folder);
        test::LogCapture logs;
        EXPECT_NO_THROW(log.append(record));
        EXPECT_EQ(logs.count("[WARN] [playLog] Play log line dropped: " + (folder / file).string()), 1);

        c.mend(folder);
        log.append(record);
        EXPECT_EQ(readPlayDay(folder / file).records, std::vector<PlayRecord>{record});
    }
}

// A disk that fills up in the middle of a line: the part written is taken
// back, so the line after it is not spoiled by running into it.
TEST(PlayLog, ALineCutShortLeavesNothingOfItself) {
    test::TempDir data;
    const PlayLog log(data.path());
    const PlayRecord first = music(utc(2025, 3, 14, 12, 0, 0), utc(2025, 3, 14, 12, 3, 0), "t1");
    PlayRecord second = music(first.end, utc(2025, 3, 14, 12, 6, 0), "t2");
    const PlayRecord third = music(second.end, utc(2025, 3, 14, 12, 9, 0), "t3");
    const auto file = log.fileOf(localDate(first.start));
    log.append(first);
    const auto size = std::filesystem::file_size(file);

    // The file may grow by 20 bytes only; going further fails the write.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    limited.rlim_cur = static_cast<rlim_t>(size + 20);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    {
        test::LogCapture logs;
        log.append(second);
        EXPECT_EQ(logs.count("Play log line dropped"), 1);
    }
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(std::filesystem::file_size(file), size);
    log.append(third);
    const PlayDay day = readPlayDay(file);
    EXPECT_EQ(day.skipped, 0);
    EXPECT_EQ(day.records, (std::vector<PlayRecord>{first, third}));
}

TEST(PlayLog, ReadingADaySkipsLinesItCannotTrustAndCountsThem) {
    test::ZoneGuard zone(kZone);
    test::TempDir data;
    const PlayRecord good = music(utc(2025, 3, 14, 12, 0, 0), utc(2025, 3, 14, 12, 3, 0), "t1");
    const std::string line = playLine(good);
    auto with = [&](const std::string& from, const std::string& to) {
        std::string changed = line;
        changed.replace(changed.find(from), from.size(), to);
        return changed;
    };
    const struct {
        std::string text;
        bool read;
    } lines[] = {
        {line, true},
        {"", false},
        {"garbage", false},
        {line.substr(0, line.size() / 2), false},  // a line a crash cut short
        {line + line, false},
        {with(R"("kind":"music")", R"("kind":"jingle")"), false},
        {with(R"("ended":"crossfaded")", R"("ended":"stopped")"), false},
        {with(R"("title":"Faixa t1")", R"("title":7)"), false},
        {with(R"("title":"Faixa t1",)", ""), false},
        {with(R"("playlist":"Lista 1")", R"("playlist":null)"), false},
        {with(R"("title":"Faixa t1")", R"("title":{"a":1})"), false},
        {with("-03:00", "-3:00"), false},
        {with(R"("ended":)", R"("resumedAt":-1,"ended":)"), false},
        {with(R"("ended":)", R"("resumedAt":"1","ended":)"), false},
        {with(R"("ended":)", R"("extra":1,"ended":)"), true},  // more than it knows is still a line
        {"{\"title\":\"" + std::string(PlayLog::kMaxLineBytes, 'x') + "\"}", false},
        {std::string("{\0}", 3), false},
        {with("Faixa t1", "Faixa t2"), true},
    };
    std::string text;
    for (const auto& l : lines) text += l.text + '\n';
    text += with("Faixa t1", "Faixa t3");  // the last line, without its newline
    const auto file = data.path() / "plays-2025-03-14.jsonl";
    test::writeFile(file, text);

    const PlayDay day = readPlayDay(file);
    std::vector<std::string> titles;
    for (const auto& r : day.records) titles.push_back(r.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Faixa t1", "Faixa t1", "Faixa t2", "Faixa t3"}));
    int refused = 0;
    for (const auto& l : lines) refused += l.read ? 0 : 1;
    EXPECT_EQ(day.skipped, refused);

    EXPECT_THROW(readPlayDay(data.path() / "plays-2025-03-13.jsonl"), std::runtime_error);
}

namespace {

// A writer on virtual time whose output has taken `heard` seconds so far.
struct WriterRig {
    WriterRig()
        : log(data.path() / "logs"), clock(utc(2025, 3, 14, 13, 0, 0)), writer(log, clock, [this] { return heard; }) {}

    // Time goes on for `seconds`, of which the output takes `taken`.
    void pass(double seconds, double taken) {
        clock.setMs(clock.monotonicMs() + std::llround(seconds * 1000));
        heard += taken;
    }
    void pass(double seconds) { pass(seconds, seconds); }
    std::vector<PlayRecord> lines() const { return readPlayDay(log.fileOf(localDate(clock.wallNow()))).records; }
    double at(WallTime t) const { return duration<double>(t - utc(2025, 3, 14, 13, 0, 0)).count(); }

    test::TempDir data;
    PlayLog log;
    VirtualClock clock;
    double heard = 0;
    PlayLogWriter writer;
};

PlayRecord item(PlayKind kind, std::string id) {
    PlayRecord r;
    r.kind = kind;
    r.id = std::move(id);
    return r;
}

} // namespace

// A line counts what the output took. Time it took nothing (the process was
// stopped, the device was gone) ends the line that much earlier; less than a
// second of it is the output's buffering. A step of the wall clock is no loss:
// the line follows the wall clock.
TEST(PlayLogWriter, ALineCountsWhatTheOutputTook) {
    test::ZoneGuard zone("UTC0");
    struct Case {
        const char* name;
        double stepSeconds;  // of the wall clock, in the middle of the line
        double unheard;      // seconds that passed while the output took nothing
        double end;          // of the line, seconds after its start
    };
    const Case cases[] = {
        {"all of it heard", 0, 0, 60},
        {"stopped 20 s", 0, 20, 60},
        {"stopped 75 s", 0, 75, 60},
        {"a buffer's worth untaken", 0, 0.4, 60.4},
        {"the wall clock an hour on", 3600, 0, 3660},
        {"the wall clock a minute back", -60, 0, 0},
        {"an hour on and stopped 20 s", 3600, 20, 3660},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriterRig r;
        r.writer.onAir(item(PlayKind::Music, "t1"));
        r.pass(30);
        r.clock.stepWall(milliseconds(std::llround(c.stepSeconds * 1000)));
        r.pass(c.unheard, 0);
        r.pass(30);
        r.writer.offAir(PlayEnd::Crossfaded);
        // The next line begins when the next item sounds.
        r.writer.onAir(item(PlayKind::Music, "t2"));
        r.pass(10);
        r.writer.offAir(PlayEnd::Interrupted);
        const auto lines = r.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(r.at(lines[0].start), 0);
        EXPECT_NEAR(r.at(lines[0].end), c.end, 1e-3);
        EXPECT_EQ(lines[0].ended, PlayEnd::Crossfaded);
        EXPECT_NEAR(r.at(lines[1].start), 60 + c.stepSeconds + c.unheard, 1e-3);
        EXPECT_NEAR(r.at(lines[1].end), 70 + c.stepSeconds + c.unheard, 1e-3);
    }
}

// A rotation entry that left the air with the music going on hands its end to
// the next entry's line, which begins there even if it sounds later. An
// interruption, or an end that stopped the music, hands nothing over.
TEST(PlayLogWriter, AnEntryThatMovedOnHandsItsEndToTheNext) {
    test::ZoneGuard zone("UTC0");
    WriterRig r;
    r.writer.onAir(item(PlayKind::Music, "t1"));
    r.pass(20);
    r.writer.offAir(PlayEnd::Failed);  // at 20 s
    PlayRecord passedOver = item(PlayKind::Music, "t2");  // a file passed over meanwhile
    passedOver.start = passedOver.end = r.clock.wallNow();
    passedOver.ended = PlayEnd::Failed;
    r.writer.unsounded(passedOver);
    r.pass(0.5);
    r.writer.onAir(item(PlayKind::Event, "e1"));  // sounds from 20.5 s, its line from 20 s
    r.pass(5);
    r.writer.offAir(PlayEnd::Finished);  // at 25.5 s
    r.pass(0.5);
    r.writer.onAir(item(PlayKind::Calling, "c1"));  // an interruption begins when it sounds
    r.pass(3);
    r.writer.offAir(PlayEnd::Finished);  // at 29 s
    r.pass(1);
    r.writer.onAir(item(PlayKind::Music, "t3"));  // after an interruption: when it sounds
    r.pass(10);
    r.writer.offAir(PlayEnd::Interrupted);  // at 40 s: the operator paused
    r.pass(100);
    r.writer.offAir(PlayEnd::Interrupted);  // nothing on the air
    r.writer.onAir(item(PlayKind::Music, "t3"));  // at 140 s
    r.pass(10);
    r.writer.offAir(PlayEnd::Interrupted);

    std::vector<std::string> got;
    for (const auto& line : r.lines()) {
        std::ostringstream text;
        text << line.id << ' ' << playEndName(line.ended) << ' ' << r.at(line.start) << '-' << r.at(line.end);
        got.push_back(text.str());
    }
    EXPECT_EQ(got, (std::vector<std::string>{"t1 failed 0-20", "t2 failed 20-20", "e1 finished 20-25.5",
                                             "c1 finished 26-29", "t3 interrupted 30-40", "t3 interrupted 140-150"}));
}
