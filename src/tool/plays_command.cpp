// lumora-tool plays: one day of the play log in the application-data directory
// as a table (start, end, kind, title, playlist, how it ended), in local time,
// so that support can show what aired. Lines that cannot be trusted (damaged,
// over-long) are skipped and counted at the end.
#include "base/clock.hpp"
#include "base/utf8_path.hpp"
#include "host/app_data_dir.hpp"
#include "playback/play_log.hpp"
#include "tool/subcommand.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace lumora::tool {
namespace {

using playback::PlayKind;
using playback::PlayRecord;

// dateText keeps the date as typed, for the message when that day has no log.
struct PlaysArgs {
    std::chrono::year_month_day date;
    std::string dateText;
    bool eventsOnly = false;
};

// Only the local hour, minute and second, zero-padded: 8:05:03 gives "08:05:03". The date is
// dropped, since the table covers a single day.
std::string clockTime(WallTime t) {
    const LocalTime local = toLocalTime(t);
    return fmt::format("{:02}:{:02}:{:02}", local.hour, local.minute, local.second);
}

// Characters, not bytes, so that accented titles line up.
std::size_t widthOf(const std::string& text) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), which is one per code
    // point: "é" is two bytes but counts as 1.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

using Row = std::array<std::string, 6>;

Row rowOf(const PlayRecord& r) {
    std::string kind(playback::playKindName(r.kind));
    // Scheduled rows add their setting to the kind, as "<kind>:<setting>".
    if (r.kind == PlayKind::Scheduled) kind += ":" + r.setting;
    // The playlist's name when it has one, else its id; the row shows "-" when both are empty.
    const std::string& playlist = !r.playlistName.empty() ? r.playlistName : r.playlistId;
    return {clockTime(r.start), clockTime(r.end), kind, r.title, playlist.empty() ? "-" : playlist,
            std::string(playback::playEndName(r.ended))};
}

void printTable(const std::vector<Row>& rows) {
    Row header{"start", "end", "kind", "title", "playlist", "ended"};
    // Each column is as wide as its widest cell, the header included.
    std::array<std::size_t, 6> widths{};
    for (std::size_t c = 0; c < widths.size(); ++c) {
        widths[c] = widthOf(header[c]);
        for (const Row& row : rows) widths[c] = std::max(widths[c], widthOf(row[c]));
    }
    auto print = [&](const Row& row) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // Pads every column but the last to its width plus two spaces. A 3-character cell in a
            // column of width 8 gets 7 spaces. Since each width is a maximum, the subtraction
            // cannot go below zero.
            if (c + 1 < row.size()) line += std::string(widths[c] - widthOf(row[c]) + 2, ' ');
        }
        std::cout << line << '\n';
    };
    print(header);
    for (const Row& row : rows) print(row);
}

int runPlays(const PlaysArgs& args) {
    const std::string& dateText = args.dateText;
    const bool eventsOnly = args.eventsOnly;
    try {
        const playback::PlayLog playLog(host::applicationDataDir() / "logs");
        const auto file = playLog.fileOf(args.date);
        std::error_code error;
        // The error_code overload does not throw, so a missing or unreadable path is reported as
        // "no play log" with status 1.
        if (!std::filesystem::is_regular_file(file, error)) {
            std::cerr << "lumora-tool plays: no play log for " << dateText << " (" << utf8FromPath(file) << ")\n";
            return 1;
        }
        const playback::PlayDay day = playback::readPlayDay(file);
        std::vector<Row> rows;
        for (const PlayRecord& record : day.records)
            if (!eventsOnly || record.kind != PlayKind::Music) rows.push_back(rowOf(record));
        printTable(rows);
        // Counts the rows printed, so with --events-only it leaves out the music.
        std::cout << rows.size() << (rows.size() == 1 ? " item" : " items") << '\n';
        if (day.skipped > 0)
            std::cout << day.skipped << (day.skipped == 1 ? " line" : " lines")
                      << " skipped: damaged or too long\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "lumora-tool plays: " << e.what() << '\n';
        return 1;
    }
}

std::function<int()> definePlays(CLI::App& app) {
    auto args = std::make_shared<PlaysArgs>();
    app.add_option_function<std::string>(
           "--date",
           [args](const std::string& text) {
               const auto date = playback::parseDate(text);
               if (!date) command_line::refuse("--date: needs a date that exists, written like 2025-03-14");
               args->date = *date;
               args->dateText = text;
           },
           "the day")
        ->type_name("YYYY-MM-DD")
        ->required();
    app.add_flag("--events-only", args->eventsOnly, "leave the music out")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    // The shared_ptr is held by the option callback and by the runner, so the arguments outlive
    // this function.
    return [args] { return runPlays(*args); };
}

} // namespace

LUMORA_SUBCOMMAND("plays", "--date YYYY-MM-DD [--events-only]", "print a day of the play log", &definePlays);

} // namespace lumora::tool
