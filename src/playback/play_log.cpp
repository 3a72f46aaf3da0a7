// The play log; see the header for what it keeps and how.
#include "playback/play_log.hpp"

#include "base/bounded_json.hpp"
#include "base/file_access.hpp"
#include "base/local_calendar.hpp"
#include "base/logger.hpp"
#include "base/utf8_path.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace lumora::playback {
namespace {

constexpr const char* kScope = "playLog";
constexpr std::string_view kFilePrefix = "plays-";
constexpr std::string_view kFileSuffix = ".jsonl";

// readPlayLine maps a name back to its value by searching these lists, so a kind or end left out
// of them makes its lines unreadable.
constexpr PlayKind kKinds[] = {PlayKind::Music, PlayKind::Event, PlayKind::Scheduled, PlayKind::Calling};
constexpr PlayEnd kEnds[] = {PlayEnd::Finished, PlayEnd::Skipped,  PlayEnd::Crossfaded, PlayEnd::Interrupted,
                             PlayEnd::Failed,   PlayEnd::Watchdog, PlayEnd::Missed,     PlayEnd::Silent};

// The digits at [at, at + count) as a number, or -1 when any is not a digit.
int digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    // The caller must ensure that at + count is within the text; the parsers check the length
    // first.
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// At most kMaxTextBytes, cut before a character rather than inside one.
std::string cut(const std::string& text) {
    if (text.size() <= PlayLog::kMaxTextBytes) return text;
    std::size_t n = PlayLog::kMaxTextBytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

// A line of a rotation entry, which may hand its end over to the next one.
bool isRotationEntry(PlayKind kind) { return kind == PlayKind::Music || kind == PlayKind::Event; }

} // namespace

std::string_view playKindName(PlayKind kind) {
    switch (kind) {
    case PlayKind::Music: return "music";
    case PlayKind::Event: return "event";
    case PlayKind::Scheduled: return "scheduled";
    case PlayKind::Calling: return "calling";
    }
    // Reached only by a value outside the listed enumerators, which gives an empty name.
    return "";
}

std::string_view playEndName(PlayEnd end) {
    switch (end) {
    case PlayEnd::Finished: return "finished";
    case PlayEnd::Skipped: return "skipped";
    case PlayEnd::Crossfaded: return "crossfaded";
    case PlayEnd::Interrupted: return "interrupted";
    case PlayEnd::Failed: return "failed";
    case PlayEnd::Watchdog: return "watchdog";
    case PlayEnd::Missed: return "missed";
    case PlayEnd::Silent: return "silent";
    }
    return "";
}

std::string localTimestamp(WallTime t) {
    using namespace std::chrono;
    // floor rounds down even before the epoch, so the millisecond part is never negative.
    const auto whole = floor<seconds>(t);
    const auto ms = duration_cast<milliseconds>(t - whole).count();
    const std::time_t tt = system_clock::to_time_t(whole);
    const LocalCalendar local = localCalendar(tt);
    const std::tm& tm = local.fields;
    // The offset is printed as a sign and its magnitude: -19800 seconds gives 330 minutes, printed
    // as -05:30.
    const long offsetMinutes = std::labs(local.utcOffsetSeconds) / 60;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms, local.utcOffsetSeconds < 0 ? '-' : '+',
                       offsetMinutes / 60, offsetMinutes % 60);
}

std::optional<WallTime> parseTimestamp(std::string_view text) {
    using namespace std::chrono;
    // YYYY-MM-DDTHH:MM:SS.mmm+HH:MM
    if (text.size() != 29 || text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != '.' ||
        (text[23] != '+' && text[23] != '-') || text[26] != ':')
        return std::nullopt;
    const auto date = parseDate(text.substr(0, 10));
    const int h = digitsAt(text, 11, 2), m = digitsAt(text, 14, 2), s = digitsAt(text, 17, 2);
    const int ms = digitsAt(text, 20, 3), oh = digitsAt(text, 24, 2), om = digitsAt(text, 27, 2);
    // Three digits cap the milliseconds at 999, and a second of 60 is rejected. The offset may run
    // up to 23:59 either way.
    if (!date || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59 || ms < 0 || oh < 0 || oh > 23 || om < 0 ||
        om > 59)
        return std::nullopt;
    // The offset is subtracted to reach UTC: a time marked +02:00 is two hours earlier in UTC than
    // it reads.
    const minutes offset = minutes(oh * 60 + om) * (text[23] == '-' ? -1 : 1);
    return WallTime(sys_days(*date) + hours(h) + minutes(m) + seconds(s) + milliseconds(ms) - offset);
}

std::optional<std::chrono::year_month_day> parseDate(std::string_view text) {
    using namespace std::chrono;
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const int y = digitsAt(text, 0, 4), m = digitsAt(text, 5, 2), d = digitsAt(text, 8, 2);
    if (y < 0 || m < 0 || d < 0) return std::nullopt;
    // ok() rejects month 13, day 31 in a 30-day month, and February 29 outside leap years.
    const year_month_day date{year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d))};
    if (!date.ok()) return std::nullopt;
    return date;
}

std::chrono::year_month_day localDate(WallTime t) {
    using namespace std::chrono;
    const LocalTime local = toLocalTime(t);
    return year_month_day{year(local.year), month(static_cast<unsigned>(local.month)),
                          day(static_cast<unsigned>(local.day))};
}

// The zero-padded date between prefix and suffix is what removeOldFiles cuts out and hands to
// parseDate.
std::string playLogFileName(std::chrono::year_month_day date) {
    return fmt::format("{}{:04}-{:02}-{:02}{}", kFilePrefix, static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), kFileSuffix);
}

std::string playLine(const PlayRecord& record) {
    // ordered_json keeps the keys in insertion order, so every line lists its members in this
    // order.
    nlohmann::ordered_json line;
    line["start"] = localTimestamp(record.start);
    line["end"] = localTimestamp(record.end);
    line["kind"] = playKindName(record.kind);
    line["id"] = cut(record.id);
    line["title"] = cut(record.title);
    // Empty optional members are left out; readPlayLine reads an absent one back as empty.
    if (!record.setting.empty()) line["setting"] = cut(record.setting);
    if (!record.playlistId.empty()) line["playlistId"] = cut(record.playlistId);
    if (!record.playlistName.empty()) line["playlist"] = cut(record.playlistName);
    // Rounded to milliseconds: 12.34567 is written as 12.346.
    if (record.resumedAt) line["resumedAt"] = std::round(*record.resumedAt * 1000) / 1000;
    line["ended"] = playEndName(record.ended);
    // Dumped as one line without indentation. Invalid UTF-8 is replaced instead of making dump
    // throw.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<PlayRecord> readPlayLine(std::string_view text) {
    // One flat object: anything nested is not a line of this log.
    const nlohmann::json line = parseBoundedJson<nlohmann::json>(text, {PlayLog::kMaxLineBytes, 1});
    // Anything but an object, such as an array or a number, is not a line.
    if (!line.is_object()) return std::nullopt;
    // Set by textOf on the first missing or non-string required member. It is checked only after
    // all members are read.
    bool valid = true;
    // A text member; an absent optional one reads as empty, anything else spoils the line.
    auto textOf = [&](const char* key, bool required) -> std::string {
        const auto it = line.find(key);
        if (it == line.end() && !required) return {};
        if (it == line.end() || !it->is_string()) {
            valid = false;
            return {};
        }
        return it->get<std::string>();
    };
    PlayRecord record;
    const auto start = parseTimestamp(textOf("start", true));
    const auto end = parseTimestamp(textOf("end", true));
    const std::string kind = textOf("kind", true);
    const std::string ended = textOf("ended", true);
    record.id = textOf("id", true);
    record.title = textOf("title", true);
    record.setting = textOf("setting", false);
    record.playlistId = textOf("playlistId", false);
    record.playlistName = textOf("playlist", false);
    // A timestamp that fails to parse spoils the line just as a missing member does.
    if (!valid || !start || !end) return std::nullopt;
    record.start = *start;
    record.end = *end;

    const auto kindIt =
        std::find_if(std::begin(kKinds), std::end(kKinds), [&](PlayKind k) { return playKindName(k) == kind; });
    const auto endIt =
        std::find_if(std::begin(kEnds), std::end(kEnds), [&](PlayEnd e) { return playEndName(e) == ended; });
    if (kindIt == std::end(kKinds) || endIt == std::end(kEnds)) return std::nullopt;
    record.kind = *kindIt;
    record.ended = *endIt;

    if (const auto it = line.find("resumedAt"); it != line.end()) {
        // resumedAt is optional, but when present it must be a finite, non-negative number, or the
        // whole line is rejected.
        if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < 0) return std::nullopt;
        record.resumedAt = it->get<double>();
    }
    return record;
}

PlayLog::PlayLog(std::filesystem::path folder) : folder_(std::move(folder)) {}

// Goes by the date in each file name, not by the file's times. A file is removed when today minus
// its date exceeds kKeepDays, so a file exactly kKeepDays old stays, and a file dated in the
// future gives a negative difference and stays too. The error_code forms of the walk end it
// quietly on failure instead of throwing.
void PlayLog::removeOldFiles(WallTime now) const {
    using namespace std::chrono;
    const sys_days today{localDate(now)};
    std::vector<std::filesystem::path> old;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        const std::string name = utf8FromPath(it->path().filename());
        if (!name.starts_with(kFilePrefix) || !name.ends_with(kFileSuffix)) continue;
        const auto date = parseDate(std::string_view(name).substr(
            kFilePrefix.size(), name.size() - kFilePrefix.size() - kFileSuffix.size()));
        // A separate error code, so a failing type check skips only this entry and does not end
        // the walk.
        std::error_code kindError;
        if (date && it->is_regular_file(kindError) && today - sys_days(*date) > days(kKeepDays))
            old.push_back(it->path());
    }
    // Removal waits until the walk is over, so the directory is not changed under the iterator.
    for (const auto& file : old) {
        if (!std::filesystem::remove(file, error))
            log::warn(kScope, "Old play log not removed: " + utf8FromPath(file), error.message());
    }
}

void PlayLog::append(const PlayRecord& record) const noexcept {
    try {
        // The file is chosen by the local date of the start, so a play that runs past midnight
        // goes into the day it started.
        const std::filesystem::path file = fileOf(localDate(record.start));
        // appendWhole returns a description of the failure, or an empty text on success.
        const std::string failure = appendWhole(file, playLine(record) + '\n');
        if (!failure.empty()) log::warn(kScope, "Play log line dropped: " + utf8FromPath(file), failure);
    } catch (...) {
        // Out of memory, at worst: the line goes, the music plays on.
    }
}

PlayLogWriter::PlayLogWriter(const PlayLog& log, const Clock& clock, HeardClock heard)
    : log_(log), clock_(clock), heard_(std::move(heard)) {}

PlayLogWriter::Mark PlayLogWriter::mark() const {
    const std::int64_t monotonicMs = clock_.monotonicMs();
    // Without a heard clock, heard time is monotonic seconds, so the unheard time in offAir can
    // come out above zero only when the wall clock moved less than the monotonic one.
    return {clock_.wallNow(), monotonicMs, heard_ ? heard_() : static_cast<double>(monotonicMs) / 1000.0};
}

void PlayLogWriter::onAir(PlayRecord item) {
    // A line still open when the next one starts is closed as Interrupted.
    if (open_) offAir(PlayEnd::Interrupted);
    // A rotation entry starts at the very mark the previous rotation entry ended on, so
    // consecutive lines leave no gap. The handover is used at most once, since it is cleared here
    // whatever the kind.
    const Mark from = isRotationEntry(item.kind) && handedOver_ ? *handedOver_ : mark();
    handedOver_.reset();
    item.start = from.wall;
    open_ = Line{std::move(item), from};
}

void PlayLogWriter::offAir(PlayEnd how) {
    using namespace std::chrono;
    // Cleared even when no line is open, so a handover never reaches past a call that closed
    // nothing.
    handedOver_.reset();
    if (!open_) return;
    Line line = std::move(*open_);
    open_.reset();
    const Mark now = mark();
    // Whichever clock moved less: a step of the wall clock is not time that passed.
    const double passed = std::min(duration<double>(now.wall - line.from.wall).count(),
                                   static_cast<double>(now.monotonicMs - line.from.monotonicMs) / 1000.0);
    // Time that passed but was not heard: if 200 s passed and the heard clock moved 180 s, 20 s
    // were unheard, and the end is moved 20 s back when that exceeds the tolerance.
    const double unheard = passed - (now.heard - line.from.heard);
    line.record.end = now.wall;
    if (unheard > kUnheardToleranceSeconds)
        line.record.end -= duration_cast<WallTime::duration>(duration<double>(unheard));
    line.record.ended = how;
    // Only a rotation entry that ended by itself, by skip or by crossfade hands its end to the
    // next one; an interruption does not.
    if (isRotationEntry(line.record.kind) && how != PlayEnd::Interrupted) handedOver_ = now;
    log_.append(line.record);
}

// Written as given, leaving the open line and any handover untouched.
void PlayLogWriter::unsounded(const PlayRecord& line) { log_.append(line); }

// Throws when the file cannot be opened or a read fails outright. Lines that are too long or do
// not parse are counted as skipped, and reading goes on.
PlayDay readPlayDay(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + utf8FromPath(file));
    PlayDay day;
    // getline keeps at most size - 1 characters of a line; a longer one sets failbit.
    std::vector<char> buffer(PlayLog::kMaxLineBytes + 1);
    for (;;) {
        in.getline(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.bad()) throw std::runtime_error("cannot read " + utf8FromPath(file));
        // failbit without eof means the line filled the buffer. The rest of it, up to its newline,
        // is discarded.
        if (in.fail() && !in.eof()) {
            ++day.skipped;
            in.clear();
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
            continue;
        }
        const bool last = in.eof();
        // The count includes the newline, when there was one.
        const auto length = static_cast<std::size_t>(in.gcount()) - (last ? 0 : 1);
        // Nothing after the final newline, or an empty file: the read is over and nothing is
        // skipped.
        if (last && length == 0) break;
        if (auto record = readPlayLine(std::string_view(buffer.data(), length)))
            day.records.push_back(std::move(*record));
        else
            ++day.skipped;
        if (last) break;
    }
    return day;
}

} // namespace lumora::playback
