// The event schedule on virtual time: time-of-day and date-time reading, a
// simulated day of every kind of setting, a simulated week checked against an
// independent count, the sources read at each tick, and daylight-saving days.
#include "playback/event_schedule.hpp"

#include "support/zone_guard.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <random>

using namespace lumora;
using namespace lumora::playback;
using service::EventSetting;
using service::Json;
using test::ZoneGuard;

namespace {

WallTime localTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

std::int64_t msOf(WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::string hhmm(int minuteOfDay) { return fmt::format("{:02}:{:02}", minuteOfDay / 60, minuteOfDay % 60); }

int minuteOf(const std::string& time) { return std::stoi(time.substr(0, 2)) * 60 + std::stoi(time.substr(3, 2)); }

// "HH:MM" from `from` up to, not including, `to`, every `step` minutes.
std::vector<std::string> minutes(const std::string& from, const std::string& to, int step = 1) {
    std::vector<std::string> out;
    for (int m = minuteOf(from); m < minuteOf(to); m += step) out.push_back(hhmm(m));
    return out;
}

EventSetting setting(const std::string& json) { return EventSetting::read(Json::parse(json)); }

struct Firing {
    std::string id;
    LocalTime at;   // when the handler was called
    LocalTime due;  // the minute it was due in
    bool missed = false;
};

// A schedule on a virtual clock that starts at `start`, recording each firing.
struct ScheduleRig {
    ManualLoop loop;
    std::vector<EventSetting> settings;
    bool enabled = true;
    std::vector<Firing> firings;
    EventSchedule::Handler handler = [this](const EventSetting& s, const EventSchedule::Firing& f) {
        firings.push_back({s.id, loop.clock().localNow(), toLocalTime(f.due), f.missed});
    };
    std::unique_ptr<EventSchedule> schedule;

    explicit ScheduleRig(WallTime start) : loop(start) {}
    void start() {
        schedule = std::make_unique<EventSchedule>(loop, EventSchedule::Sources{[this] { return settings; },
                                                                                [this] { return enabled; },
                                                                                [this] { return handler; }});
    }
    // Local "HH:MM" of the minute each firing of one setting to be played, or missed, was due in.
    std::vector<std::string> firedMinutes(const std::string& id, bool missed = false) const {
        std::vector<std::string> out;
        for (const auto& f : firings)
            if (f.id == id && f.missed == missed) out.push_back(hhmm(f.due.hour * 60 + f.due.minute));
        return out;
    }
    std::vector<std::string> missedMinutes(const std::string& id) const { return firedMinutes(id, true); }

    // Virtual time runs on to the wall clock's `to`, running the timers due meanwhile.
    void runTo(WallTime to) { loop.advance(msOf(to) - msOf(loop.clock().wallNow())); }
    // The process stands still (stopped, or too busy): both clocks move on, and
    // the timers due meanwhile run late, all at once.
    void stall(std::chrono::milliseconds pause) {
        loop.virtualClock().setMs(loop.nowMs() + pause.count());
        loop.runUntilIdle();
    }
};

struct ScheduleTest : ::testing::Test {
    ZoneGuard zone{"America/Sao_Paulo"};  // UTC-3 all year
};

} // namespace

TEST_F(ScheduleTest, ReadsIsoDateTimes) {
    const std::int64_t utc1330 = 1714570200000;  // 2024-05-01T13:30:00Z
    const struct {
        const char* text;
        std::optional<std::int64_t> ms;
    } cases[] = {
        {"2024-05-01T13:30:00Z", utc1330},
        {"2024-05-01T13:30:00.5Z", utc1330 + 500},
        {"2024-05-01T13:30:00.123456z", utc1330 + 123},
        {"2024-05-01T10:30:00-03:00", utc1330},
        {"2024-05-01T16:30:00+0300", utc1330},
        {"2024-05-01T10:30:00", utc1330},  // local time, three hours behind
        {"2024-05-01 10:30", utc1330},
        {"2024-05-01", 1714521600000},  // a date alone: 00:00 UTC
        {"2024-02-30", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01T10", std::nullopt},
        {"2024-05-01T10:30:00+3", std::nullopt},
        {"2024-05-01T10:30:00Zjunk", std::nullopt},
        {"01/05/2024", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parseDateTime(c.text);
        EXPECT_EQ(parsed ? std::optional(msOf(*parsed)) : std::nullopt, c.ms) << c.text;
    }
}

TEST_F(ScheduleTest, NormalisesTimesOfDay) {
    const struct {
        const char* text;
        const char* time;
    } cases[] = {
        {"10:30:00", "10:30"},
        {"10:30", "10:30"},
        {"2024-05-01T13:30:00Z", "10:30"},  // the local hour and minute of that instant
        {"2024-05-01T13:30:00", "13:30"},
        {"2024-05-01", "21:00"},            // 00:00 UTC
        {"2024-13-01T07:15:00Z", "07:15"},  // not a date-time: the five characters after "T"
        {"9:30", "9:30"},
        {"noon-ish", "noon-"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeTime(c.text), c.time) << c.text;
}

// Every kind of setting over one Saturday, all in one schedule, in list order.
TEST_F(ScheduleTest, ASimulatedDay) {
    const struct {
        std::string json;
        std::vector<std::string> fires;
    } cases[] = {
        {R"({"id":"exact","exact_time":"14:00:00"})", {"14:00"}},
        {R"({"id":"exact-repeating","exact_time":"14:00","time_interval":1800})", minutes("14:00", "24:00", 30)},
        {R"({"id":"exact-90s","exact_time":"22:00","time_interval":90})", minutes("22:00", "24:00", 2)},
        {R"({"id":"exact-half-second","exact_time":"23:00","time_interval":0.5})", minutes("23:00", "24:00")},
        {R"({"id":"window-60.5s","start_time":"05:00","end_time":"05:10","time_interval":60.5})",
         minutes("05:00", "05:10", 2)},  // a tick 60 s after a firing is half a second short
        {R"({"id":"interval-as-text","start_time":"06:00","end_time":"06:10","time_interval":"300"})",
         minutes("06:00", "06:10", 5)},
        {R"({"id":"window","start_time":"08:00","end_time":"09:00"})", minutes("08:00", "09:00")},
        {R"({"id":"window-600","start_time":"08:00:00","end_time":"09:00:00","time_interval":600})",
         minutes("08:00", "09:00", 10)},
        {R"({"id":"window-30s","start_time":"10:00","end_time":"10:05","time_interval":30})",
         minutes("10:00", "10:05")},
        {R"({"id":"across-midnight","start_time":"22:00","end_time":"06:00"})", {}},
        {R"({"id":"start-only","start_time":"10:00"})", {}},
        {R"({"id":"start-and-exact","start_time":"10:00","exact_time":"11:00"})", {"11:00"}},
        {R"({"id":"neither","time_interval":60})", {}},
        {R"({"id":"weekdays","exact_time":"09:00","valid_days":[1,2,3,4,5]})", {}},
        {R"({"id":"saturday","exact_time":"09:00","valid_days":[6]})", {"09:00"}},
        {R"({"id":"no-day","exact_time":"09:00","valid_days":[]})", {}},
        {R"({"id":"every-day","exact_time":"09:00","valid_days":null})", {"09:00"}},
        {R"({"id":"from-local","start_time":"11:00","end_time":"13:00","valid_from":"2024-06-01T12:00:00"})",
         minutes("12:00", "13:00")},
        {R"({"id":"from-utc","start_time":"11:00","end_time":"13:00","valid_from":"2024-06-01T15:30:00Z"})",
         minutes("12:30", "13:00")},
        {R"({"id":"until-date","start_time":"20:00","end_time":"23:00","validate_at":"2024-06-02"})",
         minutes("20:00", "21:00")},  // 2024-06-02 00:00 UTC is 21:00 here
        {R"({"id":"future","exact_time":"09:00","valid_from":"2024-06-02T00:00:00Z"})", {}},
        {R"({"id":"past","exact_time":"09:00","validate_at":"2024-05-31T23:59:59-03:00"})", {}},
        {R"({"id":"unreadable-dates","exact_time":"09:00","valid_from":"soon","validate_at":"2024-99-99"})", {"09:00"}},
        {R"({"id":"exact-as-date-time","exact_time":"2024-01-01T10:30:00Z"})", {"07:30"}},
        {R"({"id":"malformed-exact","exact_time":"9:30"})", {}},
        {R"({"id":"malformed-window","start_time":"00:00","end_time":"late"})", {}},
        {R"({"id":"numbers-for-texts","exact_time":1400,"time_interval":"abc","valid_days":"weekdays"})", {}},
        {R"({"id":"wrong-types","exact_time":"10:15","time_interval":"abc","valid_days":"x","valid_from":7})",
         {"10:15"}},
        {R"({"id":"midnight","exact_time":"00:00"})", {"00:00"}},
        {R"({"id":"end-seconds-dropped","start_time":"23:58","end_time":"23:59:59"})", {"23:58"}},
    };
    ScheduleRig rig(localTime(2024, 6, 1));  // a Saturday
    for (const auto& c : cases) rig.settings.push_back(setting(c.json));
    rig.start();
    rig.loop.advance(24 * 3600 * 1000 - 1);

    for (std::size_t i = 0; i < rig.settings.size(); ++i)
        EXPECT_EQ(rig.firedMinutes(rig.settings[i].id), cases[i].fires) << cases[i].json;
    for (const auto& f : rig.firings) {
        const bool firstTick = f.at.hour == 0 && f.at.minute == 0;
        EXPECT_EQ(f.at.second * 1000 + f.at.millisecond, firstTick ? 0 : 50) << f.id << " fires 50 ms past the minute";
    }
}

// Ready at 10:00:30: the first evaluating tick is 10:01:00.050, so 10:00 is missed that day.
TEST_F(ScheduleTest, ALateFirstTickMissesItsMinute) {
    ScheduleRig rig(localTime(2024, 6, 1, 10, 0, 30));
    rig.settings = {setting(R"({"id":"ten","exact_time":"10:00"})"),
                    setting(R"({"id":"w","start_time":"10:00","end_time":"10:03"})")};
    rig.enabled = false;
    rig.start();
    rig.loop.runUntilIdle();
    rig.enabled = true;
    rig.loop.advance(13 * 3600 * 1000);  // to 23:00:30
    EXPECT_EQ(rig.firedMinutes("ten"), std::vector<std::string>{});
    ASSERT_EQ(rig.firedMinutes("w"), (std::vector<std::string>{"10:01", "10:02"}));
    EXPECT_EQ(rig.firings[0].at.second * 1000 + rig.firings[0].at.millisecond, 50);
}

TEST_F(ScheduleTest, ReadsItsSourcesAtEveryTick) {
    ScheduleRig rig(localTime(2024, 6, 1, 8, 0));
    rig.settings = {setting(R"({"id":"a","start_time":"08:00","end_time":"12:00"})")};
    rig.enabled = false;
    rig.start();
    rig.loop.advance(3 * 60'000);  // ticks for 08:00, 08:01, 08:02: not ready
    EXPECT_TRUE(rig.firings.empty());

    rig.enabled = true;
    rig.loop.advance(60'000);  // 08:03
    rig.settings.push_back(setting(R"({"id":"b","start_time":"08:00","end_time":"12:00"})"));
    rig.loop.advance(60'000);  // 08:04
    std::vector<std::string> toOther;
    rig.handler = [&](const EventSetting& s, const EventSchedule::Firing&) { toOther.push_back(s.id); };
    rig.loop.advance(60'000);  // 08:05
    rig.settings.clear();
    rig.loop.advance(60'000);  // 08:06: no settings, nothing fires

    EXPECT_EQ(rig.firedMinutes("a"), (std::vector<std::string>{"08:03", "08:04"}));
    EXPECT_EQ(rig.firedMinutes("b"), (std::vector<std::string>{"08:04"}));
    EXPECT_EQ(toOther, (std::vector<std::string>{"a", "b"}));
}

TEST_F(ScheduleTest, TeardownStopsTheTicksAndForgetsWhatFired) {
    ScheduleRig rig(localTime(2024, 6, 1, 8, 0));
    rig.settings = {setting(R"({"id":"a","start_time":"08:00","end_time":"12:00"})")};
    rig.start();
    rig.loop.advance(2 * 60'000 + 30'000);
    EXPECT_EQ(rig.firedMinutes("a"), (std::vector<std::string>{"08:00", "08:01", "08:02"}));

    rig.schedule.reset();
    rig.start();  // still 08:02: a fresh memory fires that minute again
    rig.loop.advance(0);
    rig.schedule.reset();
    rig.loop.advance(60 * 60'000);
    EXPECT_EQ(rig.firedMinutes("a"), (std::vector<std::string>{"08:00", "08:01", "08:02", "08:02"}));
}

namespace {

std::string clockText(const LocalTime& t) {
    return fmt::format("{:02}:{:02}:{:02}.{:03}", t.hour, t.minute, t.second, t.millisecond);
}

using Minutes = std::map<std::string, std::vector<std::string>>;  // setting id -> "HH:MM" of each firing

std::vector<std::string> minutesOf(const Minutes& table, const std::string& id) {
    const auto it = table.find(id);
    return it == table.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// Corrections of a tenth of a second either way, as a time service makes them:
// each minute is still checked once, at the start of that minute.
TEST_F(ScheduleTest, SmallCorrectionsOfTheClockNeitherRepeatNorSkipAMinute) {
    using std::chrono::milliseconds;
    const struct {
        const char* name;
        milliseconds first, second;  // at 10:00:30 and at 10:03:30
    } cases[] = {
        {"back, then forward", milliseconds(-100), milliseconds(100)},
        {"forward, then back", milliseconds(100), milliseconds(-100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScheduleRig rig(localTime(2024, 6, 1, 10, 0));
        rig.settings = {setting(R"({"id":"ten-one","exact_time":"10:01"})"),
                        setting(R"({"id":"ten-three","exact_time":"10:03"})"),
                        setting(R"({"id":"window","start_time":"10:00","end_time":"10:06"})")};
        rig.start();
        rig.runTo(localTime(2024, 6, 1, 10, 0, 30));
        rig.loop.virtualClock().stepWall(c.first);
        rig.runTo(localTime(2024, 6, 1, 10, 3, 30));
        rig.loop.virtualClock().stepWall(c.second);
        rig.runTo(localTime(2024, 6, 1, 10, 6, 30));

        EXPECT_EQ(rig.firedMinutes("ten-one"), std::vector<std::string>{"10:01"});
        EXPECT_EQ(rig.firedMinutes("ten-three"), std::vector<std::string>{"10:03"});
        EXPECT_EQ(rig.firedMinutes("window"), minutes("10:00", "10:06"));
        for (const auto& f : rig.firings) {
            // A tick aimed before a correction forward comes that much late; the one after it is on time again.
            EXPECT_TRUE(f.at.hour == f.due.hour && f.at.minute == f.due.minute && f.at.second == 0 &&
                        f.at.millisecond <= 150)
                << f.id << " due at " << clockText(f.due) << " fired at " << clockText(f.at);
        }
    }
}

// The clock put forward three hours: the minutes it jumped over are checked
// once, so what was due in the last five minutes plays late and what was due
// before is missed. Put back a few minutes, the minutes already checked are
// waited for; put back hours, the clock was wrong before, and the schedule
// starts afresh.
TEST_F(ScheduleTest, TheClockPutForwardOrBack) {
    using std::chrono::hours;
    using std::chrono::minutes;
    const struct {
        const char* name;
        std::chrono::minutes step;  // at 12:01:30
        Minutes played, missed;
    } cases[] = {
        {"three hours forward",
         hours(3),
         {{"twelve", {"12:00"}}, {"window", ::minutes("11:58", "12:02")}, {"fifteen", {"15:00"}}},
         {{"window", {"12:02"}}, {"fourteen", {"14:00"}}}},
        {"three minutes back", -minutes(3), {{"twelve", {"12:00"}}, {"window", ::minutes("11:58", "12:03")}}, {}},
        {"three hours back",
         -hours(3),
         {{"twelve", {"12:00", "12:00"}},
          {"window", joined(::minutes("11:58", "12:02"), ::minutes("11:58", "12:03"))}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScheduleRig rig(localTime(2024, 6, 1, 11, 55));
        rig.settings = {setting(R"({"id":"twelve","exact_time":"12:00"})"),
                        setting(R"({"id":"window","start_time":"11:58","end_time":"12:03"})"),
                        setting(R"({"id":"fourteen","exact_time":"14:00"})"),
                        setting(R"({"id":"fifteen","exact_time":"15:00"})")};
        rig.start();
        rig.runTo(localTime(2024, 6, 1, 12, 1, 30));
        rig.loop.virtualClock().stepWall(c.step);
        rig.runTo(localTime(2024, 6, 1, 12, 5, 30) + std::max(c.step, minutes(0)));

        for (const auto& s : rig.settings) {
            EXPECT_EQ(rig.firedMinutes(s.id), minutesOf(c.played, s.id)) << s.id << " played";
            EXPECT_EQ(rig.missedMinutes(s.id), minutesOf(c.missed, s.id)) << s.id << " missed";
        }
    }
}

// Minutes that pass while the process cannot run are checked once when it runs
// again: stopped (both clocks move on; the timers run late, at once) or asleep
// (the monotonic clock stands still while the wall clock moves on). A firing
// up to five minutes late plays, an older one is missed, and a setting due in
// several of those minutes plays once; the ticks are back on the minute after.
TEST_F(ScheduleTest, MinutesPassedWhileTheProcessCouldNotRunAreCheckedOnWaking) {
    using std::chrono::hours;
    using std::chrono::seconds;
    const struct {
        const char* name;
        bool asleep;
        std::chrono::milliseconds pause;  // from 00:47:50
        Minutes played, missed;
        const char* lateFiredAt;  // the firing due at 03:45
    } cases[] = {
        {"stopped 75 s",
         false,
         seconds(75),
         {{"spot", {"00:48"}},
          {"promo", {"00:48"}},
          {"window", joined(minutes("00:45", "00:48"), minutes("00:49", "01:00"))},
          {"late", {"03:45"}},
          {"hourly", {"03:00"}}},
         {{"window", {"00:48"}}},
         "03:45:00.050"},
        {"asleep 75 s",
         true,
         seconds(75),
         {{"spot", {"00:48"}},
          {"promo", {"00:48"}},
          {"window", joined(minutes("00:45", "00:48"), minutes("00:49", "01:00"))},
          {"late", {"03:45"}},
          {"hourly", {"03:00"}}},
         {{"window", {"00:48"}}},
         "03:45:00.050"},
        {"asleep three hours",
         true,
         hours(3),
         {{"window", minutes("00:45", "00:48")}, {"late", {"03:45"}}},
         {{"spot", {"00:48"}}, {"promo", {"00:48"}}, {"window", minutes("00:48", "01:00")}, {"hourly", {"03:00"}}},
         "03:48:00.050"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScheduleRig rig(localTime(2024, 6, 1, 0, 45));
        rig.settings = {setting(R"({"id":"spot","exact_time":"00:48"})"),
                        setting(R"({"id":"promo","exact_time":"00:48:00"})"),
                        setting(R"({"id":"window","start_time":"00:45","end_time":"01:00"})"),
                        setting(R"({"id":"late","exact_time":"03:45"})"),
                        setting(R"({"id":"hourly","start_time":"03:00","end_time":"04:00","time_interval":3600})")};
        rig.start();
        rig.runTo(localTime(2024, 6, 1, 0, 47, 50));
        if (c.asleep)
            rig.loop.virtualClock().stepWall(c.pause);
        else
            rig.stall(c.pause);
        rig.runTo(localTime(2024, 6, 1, 4, 0, 30));

        for (const auto& s : rig.settings) {
            EXPECT_EQ(rig.firedMinutes(s.id), minutesOf(c.played, s.id)) << s.id << " played";
            EXPECT_EQ(rig.missedMinutes(s.id), minutesOf(c.missed, s.id)) << s.id << " missed";
        }
        for (const auto& f : rig.firings) {
            if (f.id == "late") {
                EXPECT_EQ(clockText(f.at), c.lateFiredAt);
            }
        }
    }
}

namespace {

// How often a setting fires in one day, worked out from its kind alone.
int expectedFiringsOnDay(const EventSetting& s, int weekday) {
    if (s.valid_days && std::find(s.valid_days->begin(), s.valid_days->end(), weekday) == s.valid_days->end()) return 0;
    const int everyMinutes = s.time_interval > 0 ? static_cast<int>(std::ceil(s.time_interval / 60)) : 1;
    if (!s.start_time.empty() && !s.end_time.empty()) {
        const int start = minuteOf(s.start_time), end = minuteOf(s.end_time);
        return start < end ? (end - 1 - start) / everyMinutes + 1 : 0;
    }
    if (s.exact_time.empty()) return 0;
    return s.time_interval > 0 ? (1439 - minuteOf(s.exact_time)) / everyMinutes + 1 : 1;
}

} // namespace

// Fifty generated settings over a week; the count comes from the formula above,
// not from the schedule's rules.
TEST_F(ScheduleTest, ASimulatedWeekMatchesAnIndependentCount) {
    std::mt19937 random(11);
    const auto pick = [&](int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); };
    std::vector<EventSetting> settings;
    for (int i = 0; i < 50; ++i) {
        Json j = {{"id", "s" + std::to_string(i)}, {"event_id", "e" + std::to_string(i % 7)}};
        switch (pick(0, 3)) {
        case 0: j["exact_time"] = hhmm(pick(0, 1439)) + ":00"; break;
        case 1:
            j["exact_time"] = hhmm(pick(0, 1439));
            j["time_interval"] = pick(0, 1) ? pick(1, 7200) : pick(7200, 200'000);
            break;
        default: {
            // Windows start after midnight: a tick before the start is what clears a window's memory.
            const int start = pick(1, 1400);
            j["start_time"] = hhmm(start);
            j["end_time"] = hhmm(pick(0, 9) == 0 ? pick(0, start) : pick(start, 1439));
            if (const int period = pick(0, 2)) j["time_interval"] = period == 1 ? pick(1, 3600) : pick(3600, 200'000);
        }
        }
        switch (pick(0, 3)) {
        case 0: j["valid_days"] = Json::array(); break;
        case 1: {
            Json days = Json::array();
            for (int d = 0; d < 7; ++d)
                if (pick(0, 1)) days.push_back(d);
            j["valid_days"] = days;
            break;
        }
        default: break;  // every day
        }
        settings.push_back(EventSetting::read(j));
    }

    ScheduleRig rig(localTime(2024, 6, 3));  // a Monday
    rig.settings = settings;
    rig.start();
    rig.loop.advance(7LL * 24 * 3600 * 1000 - 1);

    int expected = 0;
    for (int day = 0; day < 7; ++day)
        for (const auto& s : settings) expected += expectedFiringsOnDay(s, (1 + day) % 7);
    EXPECT_GT(expected, 1000);
    EXPECT_EQ(static_cast<int>(rig.firings.size()), expected);
}

// Daylight saving in Berlin. Spring forward (31 March 2024, 02:00 -> 03:00): the
// minutes 02:00-02:59 never come, so nothing due in them fires. Fall back
// (27 October 2024, 03:00 -> 02:00): the hour 02:00-02:59 comes twice; firings
// without a repeat period are remembered by local date and minute, so they do
// not repeat (unless the memory of keys was emptied in between), while settings
// with a repeat period count real time and so also fire in the second pass.
TEST(ScheduleDaylightSaving, SkippedAndRepeatedHours) {
    ZoneGuard zone("Europe/Berlin");
    const std::vector<EventSetting> settings = {
        setting(R"({"id":"exact-0230","exact_time":"02:30"})"),
        setting(R"({"id":"window","start_time":"01:00","end_time":"04:00"})"),
        setting(R"({"id":"repeating","exact_time":"01:00","time_interval":1800})"),
        setting(R"({"id":"window-hourly","start_time":"01:00","end_time":"04:00","time_interval":3600})"),
    };
    const struct {
        int month, day;
        std::map<std::string, std::size_t> counts;
        std::vector<std::string> hourly;
    } days[] = {
        {3, 31, {{"exact-0230", 0}, {"window", 120}, {"repeating", 46 - 2}, {"window-hourly", 2}}, {"01:00", "03:00"}},
        {10,
         27,
         {{"exact-0230", 1}, {"window", 180}, {"repeating", 46 + 2}, {"window-hourly", 4}},
         {"01:00", "02:00", "02:00", "03:00"}},
    };
    for (const auto& d : days) {
        SCOPED_TRACE(d.month);
        const WallTime start = localTime(2024, d.month, d.day);
        ScheduleRig rig(start);
        rig.settings = settings;
        rig.start();
        rig.loop.advance(msOf(localTime(2024, d.month, d.day + 1)) - msOf(start) - 1);
        for (const auto& [id, n] : d.counts) EXPECT_EQ(rig.firedMinutes(id).size(), n) << id;
        EXPECT_EQ(rig.firedMinutes("window-hourly"), d.hourly);
    }
}
