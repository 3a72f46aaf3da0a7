// The event schedule's rules; see the header.
#include "playback/schedule_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace lumora::playback {

namespace {

// Only the ASCII digits 0 to 9 are accepted.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the text from left to right; every read fails softly.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}
    bool atEnd() const { return pos_ == text_.size(); }
    // Consumes one character only when it is exactly c. A miss leaves the position unchanged, so
    // take('+') followed by take('-') can test both signs.
    bool take(char c) {
        if (atEnd() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    bool takeAny(std::string_view chars) {
        if (atEnd() || chars.find(text_[pos_]) == std::string_view::npos) return false;
        ++pos_;
        return true;
    }
    // Exactly `width` digits.
    std::optional<int> number(std::size_t width) {
        // The remaining length is checked first, so the loop never reads past the end. On a
        // non-digit the position stays put, so "2024-1-05" fails at the month without consuming
        // anything.
        if (text_.size() - pos_ < width) return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const char c = text_[pos_ + i];
            if (!isDigit(c)) return std::nullopt;
            value = value * 10 + (c - '0');
        }
        pos_ += width;
        return value;
    }
    // One or more digits of a decimal fraction, as milliseconds.
    std::optional<int> fractionMs() {
        int ms = 0;
        std::size_t digits = 0;
        while (!atEnd() && isDigit(text_[pos_])) {
            // Digits beyond the third are consumed but dropped, not rounded: ".1239" gives 123 ms.
            if (digits < 3) ms = ms * 10 + (text_[pos_] - '0');
            ++digits;
            ++pos_;
        }
        if (digits == 0) return std::nullopt;
        // Short fractions are padded to milliseconds: ".5" gives 500 and ".05" gives 50.
        for (std::size_t d = digits; d < 3; ++d) ms *= 10;
        return ms;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Zero-padded YYYY-MM-DD, the same form as TickContext::todayStr, so the two compare as plain
// strings.
std::string dateText(const LocalTime& t) { return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day); }

// The local calendar date of an epoch-ms instant, compared with todayStr to tell whether a past
// firing was today.
std::string localDateOf(std::int64_t epochMs) {
    return dateText(toLocalTime(WallTime(std::chrono::milliseconds(epochMs))));
}

} // namespace

// The parts are read in a fixed order: date, then the optional time, seconds and fraction, then Z,
// an offset, or nothing for local time.
std::optional<WallTime> parseDateTime(std::string_view text) {
    using namespace std::chrono;
    Cursor in(text);
    const auto year = in.number(4);
    if (!year || !in.take('-')) return std::nullopt;
    const auto month = in.number(2);
    if (!month || !in.take('-')) return std::nullopt;
    const auto day = in.number(2);
    if (!day) return std::nullopt;
    const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                              std::chrono::day(static_cast<unsigned>(*day))};
    // year_month_day::ok rejects dates such as 2023-02-30, which the digit checks alone would
    // accept.
    if (!date.ok()) return std::nullopt;
    if (in.atEnd()) return WallTime(sys_days(date));

    // Date and time may be separated by T, t or a space.
    if (!in.takeAny("Tt ")) return std::nullopt;
    const auto hour = in.number(2);
    if (!hour || !in.take(':')) return std::nullopt;
    const auto minute = in.number(2);
    if (!minute) return std::nullopt;
    int second = 0;
    int ms = 0;
    if (in.take(':')) {
        const auto s = in.number(2);
        if (!s) return std::nullopt;
        second = *s;
        if (in.takeAny(".,")) {
            const auto f = in.fractionMs();
            if (!f) return std::nullopt;
            ms = *f;
        }
    }
    // The range checks run after parsing and cover both the default second and a parsed one. They
    // refuse hour 24 and second 60.
    if (*hour > 23 || *minute > 59 || second > 59) return std::nullopt;
    const auto timeOfDay = hours(*hour) + minutes(*minute) + seconds(second) + milliseconds(ms);

    if (in.atEnd()) {  // local time; in a daylight-saving gap or overlap the C library picks the instant
        std::tm tm{};
        tm.tm_year = *year - 1900;
        tm.tm_mon = *month - 1;
        tm.tm_mday = *day;
        tm.tm_hour = *hour;
        tm.tm_min = *minute;
        tm.tm_sec = second;
        // tm_isdst = -1 lets mktime decide whether daylight saving applies. The milliseconds are
        // added afterwards because std::tm holds whole seconds.
        tm.tm_isdst = -1;
        const std::time_t t = std::mktime(&tm);
        if (t == static_cast<std::time_t>(-1)) return std::nullopt;
        return system_clock::from_time_t(t) + milliseconds(ms);
    }
    if (in.takeAny("Zz")) {
        if (!in.atEnd()) return std::nullopt;
        return WallTime(sys_days(date) + timeOfDay);
    }
    const bool ahead = in.take('+');
    if (!ahead && !in.take('-')) return std::nullopt;
    const auto offsetHours = in.number(2);
    if (!offsetHours) return std::nullopt;
    // The colon in the offset is optional, so +0300 and +03:00 both read.
    in.take(':');
    const auto offsetMinutes = in.number(2);
    if (!offsetMinutes || !in.atEnd() || *offsetHours > 23 || *offsetMinutes > 59) return std::nullopt;
    const auto offset = hours(*offsetHours) + minutes(*offsetMinutes);
    // The offset is subtracted to get UTC: 10:00+03:00 gives 07:00Z, and 10:00-03:00 gives 13:00Z.
    return WallTime(sys_days(date) + timeOfDay - (ahead ? offset : -offset));
}

bool isTimeOfDay(std::string_view time) {
    return time.size() == 5 && isDigit(time[0]) && isDigit(time[1]) && time[2] == ':' && isDigit(time[3]) &&
           isDigit(time[4]);
}

std::string normalizeTime(std::string_view text) {
    // Dates fall through this test because isTimeOfDay needs ':' at index 2. "10:30:00" yields
    // "10:30".
    if (text.size() >= 5 && isTimeOfDay(text.substr(0, 5))) return std::string(text.substr(0, 5));
    if (const auto instant = parseDateTime(text)) {
        const LocalTime local = toLocalTime(*instant);
        return fmt::format("{:02}:{:02}", local.hour, local.minute);
    }
    // These fallbacks may return text that is not HH:MM, which the callers of isTimeOfDay then
    // refuse.
    if (const auto t = text.find('T'); t != std::string_view::npos) return std::string(text.substr(t + 1, 5));
    return std::string(text.substr(0, 5));
}

TickContext TickContext::at(WallTime now) {
    const LocalTime local = toLocalTime(now);
    // One local-time conversion feeds currentTime, currentDay and todayStr, so all three describe
    // the same instant.
    return {now, epochMs(now), fmt::format("{:02}:{:02}", local.hour, local.minute), local.weekday, dateText(local)};
}

// A window needs both ends. With only one end set, the setting is treated by its exact time alone.
bool hasWindow(const service::EventSetting& s) { return !s.start_time.empty() && !s.end_time.empty(); }

bool isSettingValid(const service::EventSetting& s, const TickContext& ctx) {
    // An absent valid_days list allows every weekday; a present but empty one allows none.
    if (s.valid_days && std::find(s.valid_days->begin(), s.valid_days->end(), ctx.currentDay) == s.valid_days->end())
        return false;
    // A date that does not parse, including an empty one, sets no bound.
    if (const auto from = parseDateTime(s.valid_from); from && ctx.now < *from) return false;
    if (const auto until = parseDateTime(s.validate_at); until && ctx.now > *until) return false;
    return true;
}

bool isSettingOver(const service::EventSetting& s, const TickContext& ctx) {
    // Zero-padded HH:MM strings compare correctly as text. At end_time itself the setting already
    // counts as over.
    if (hasWindow(s)) return ctx.currentTime >= normalizeTime(s.end_time);
    // A repeating exact-time setting is never over by this rule.
    if (!s.exact_time.empty() && s.time_interval <= 0) return ctx.currentTime > normalizeTime(s.exact_time);
    return false;
}

namespace {

std::string firedKey(const service::EventSetting& s, const TickContext& ctx) {
    // The key holds the id, local date and minute. A setting without a period can therefore fire
    // only once in a given minute, however many ticks fall in it.
    return s.id + '|' + ctx.todayStr + '|' + ctx.currentTime;
}

bool periodElapsed(std::int64_t lastMs, const service::EventSetting& s, const TickContext& ctx) {
    // Example: with an interval of 300 s and a last firing at ms 1,000,000, it is due again from
    // ms 1,300,000.
    return ctx.nowMs - lastMs >= s.time_interval * 1000;
}

} // namespace

bool shouldFire(const service::EventSetting& s, const TickContext& ctx, ScheduleMemory& memory) {
    const bool repeats = s.time_interval > 0;
    // The end of the window is not checked here, only its form. Without a period the key changes
    // each minute, so the setting may fire in each minute from start_time on.
    if (hasWindow(s)) {
        const std::string start = normalizeTime(s.start_time);
        if (!isTimeOfDay(start) || !isTimeOfDay(normalizeTime(s.end_time))) return false;
        if (ctx.currentTime < start) {
            memory.lastFiredAt.erase(s.id);  // so that each day's window begins with a firing
            return false;
        }
        if (repeats) {
            const auto last = memory.lastFiredAt.find(s.id);
            // The first tick after the memory is cleared fires at once. Later ticks wait a full
            // period from the firing the caller records.
            return last == memory.lastFiredAt.end() || periodElapsed(last->second, s, ctx);
        }
        return memory.firedKeys.insert(firedKey(s, ctx)).second;
    }

    if (s.exact_time.empty()) return false;
    const std::string exact = normalizeTime(s.exact_time);
    if (!isTimeOfDay(exact)) return false;
    if (repeats) {
        auto last = memory.lastFiredAt.find(s.id);
        // A firing from an earlier local date is dropped, so each day's first firing waits for the
        // exact minute again.
        if (last != memory.lastFiredAt.end() && localDateOf(last->second) != ctx.todayStr) {
            memory.lastFiredAt.erase(last);  // a new day waits for the exact minute again
            last = memory.lastFiredAt.end();
        }
        // Until today's first firing, only the exact minute fires; after it, the period alone
        // decides.
        if (last == memory.lastFiredAt.end()) return ctx.currentTime == exact;
        return periodElapsed(last->second, s, ctx);
    }
    // The key is recorded only in the exact minute, so a second tick in that minute finds it and
    // returns false.
    return ctx.currentTime == exact && memory.firedKeys.insert(firedKey(s, ctx)).second;
}

} // namespace lumora::playback
