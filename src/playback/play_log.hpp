// The play log, proof of what played: one JSON line per played item, appended
// to logs/plays-YYYY-MM-DD.jsonl (the local date of the item's start) once the
// item has ended, so that each line carries both times. Every line is one
// write() to a file opened for appending, so a crash loses at most the line
// being written. A line that cannot be written (full disk, unwritable folder)
// is dropped with a warning; nothing of it reaches playback. Day files older
// than 90 days are removed when asked, at start. Reading a day back skips the
// lines it cannot trust and counts them.
#pragma once

#include "base/clock.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::playback {

// A rotation entry that is music or an event, an event setting's firing, a calling.
enum class PlayKind { Music, Event, Scheduled, Calling };
// How an item ended: it played to its end; the operator moved away from it;
// the next one faded in over its end; an interruption, a logout or the end of
// the program stopped it; its file could not be played; the watchdog ended it;
// a scheduled firing never played, found too late (a line of no length at the
// time it was due); its file was passed over unheard, measured as silent.
enum class PlayEnd { Finished, Skipped, Crossfaded, Interrupted, Failed, Watchdog, Missed, Silent };

// "music", "event", "scheduled", "calling".
std::string_view playKindName(PlayKind kind);
// "finished", "skipped", "crossfaded", "interrupted", "failed", "watchdog", "missed", "silent".
std::string_view playEndName(PlayEnd end);

struct PlayRecord {
    WallTime start;
    WallTime end;
    PlayKind kind = PlayKind::Music;
    std::string id;
    std::string title;
    std::string setting;       // Scheduled: the event setting's id
    std::string playlistId;    // rotation entries: the playlist whose part holds the entry
    std::string playlistName;  // its name, when the preferences know it
    // Set when the line goes on with a track after an interruption: the second of the track it went on from.
    std::optional<double> resumedAt;
    PlayEnd ended = PlayEnd::Finished;
    bool operator==(const PlayRecord&) const = default;
};

// "2026-03-02T10:00:00.250-03:00": local time (TZ honoured) with its offset.
std::string localTimestamp(WallTime t);
std::optional<WallTime> parseTimestamp(std::string_view text);

// A calendar date written "YYYY-MM-DD"; nothing for any other text or a date that does not exist.
std::optional<std::chrono::year_month_day> parseDate(std::string_view text);
std::chrono::year_month_day localDate(WallTime t);
// "plays-YYYY-MM-DD.jsonl".
std::string playLogFileName(std::chrono::year_month_day date);

// One line as written, without its newline. Texts longer than kMaxTextBytes are cut.
std::string playLine(const PlayRecord& record);
// The record of a line, or nothing when the line is not one the log writes.
std::optional<PlayRecord> readPlayLine(std::string_view line);

class PlayLog {
public:
    static constexpr int kKeepDays = 90;
    static constexpr std::size_t kMaxTextBytes = 1024;
    // Above anything the writer makes, even with every byte of its texts escaped.
    static constexpr std::size_t kMaxLineBytes = 64 * 1024;

    // Lines go into `folder`, which is made when the first line needs it.
    explicit PlayLog(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path fileOf(std::chrono::year_month_day date) const { return folder_ / playLogFileName(date); }

    // Removes the day files dated more than kKeepDays days before the local date
    // of `now`. Anything else in the folder stays.
    void removeOldFiles(WallTime now) const;
    // Appends the record's line to the file of its start's local date. Never
    // throws; a line that cannot be written whole is dropped with a warning and
    // leaves nothing of itself in the file.
    void append(const PlayRecord& record) const noexcept;

private:
    std::filesystem::path folder_;
};

// Turns what goes on and off the air into lines of a play log; one item is on
// the air at a time. A line begins when its item goes on the air and ends when
// it leaves. A rotation entry that left the air with the music going on hands
// its end to the next entry's line, so that the lines tile the time while the
// next track loads.
//
// A line counts what was heard: when the output took noticeably less sound
// than the time that passed (the process was stopped, the device was gone),
// the line ends that much earlier, and the next begins when it sounds. A step
// of the wall clock is no such loss, and the line follows the wall clock.
class PlayLogWriter {
public:
    // Less than this is the output's buffering, not a loss.
    static constexpr double kUnheardToleranceSeconds = 1;
    // Seconds of sound the output has taken so far.
    using HeardClock = std::function<double()>;

    // Without `heard`, every moment of the monotonic clock counts as heard.
    PlayLogWriter(const PlayLog& log, const Clock& clock, HeardClock heard = {});
    PlayLogWriter(const PlayLogWriter&) = delete;
    PlayLogWriter& operator=(const PlayLogWriter&) = delete;

    // `item` names what goes on the air; its times and end are set here. A line
    // still open ends "interrupted".
    void onAir(PlayRecord item);
    // The item on the air leaves it. With none on the air it only forgets a hand-over.
    void offAir(PlayEnd how);
    // The line of an item that never sounded, written as it is.
    void unsounded(const PlayRecord& line);

private:
    struct Mark {
        WallTime wall;
        std::int64_t monotonicMs = 0;
        double heard = 0;
    };
    struct Line {
        PlayRecord record;
        Mark from;
    };
    Mark mark() const;

    const PlayLog& log_;
    const Clock& clock_;
    HeardClock heard_;
    std::optional<Line> open_;
    std::optional<Mark> handedOver_;
};

struct PlayDay {
    std::vector<PlayRecord> records;  // in the file's order
    int skipped = 0;                  // damaged, over-long or foreign lines
};
// Reads a day file line by line, never holding more than one line of at most
// kMaxLineBytes. Throws std::runtime_error when the file cannot be read.
PlayDay readPlayDay(const std::filesystem::path& file);

} // namespace lumora::playback
