// lumora-tool schedule: previews when the event settings of a preferences file
// fire. It runs the real schedule, enabled, on a virtual clock that starts at
// the given local time (TZ honoured) and prints one line per firing, in order:
// "YYYY-MM-DD HH:MM <setting id> <event_id> <frequency_type>".
#include "base/event_loop.hpp"
#include "playback/event_schedule.hpp"
#include "tool/subcommand.hpp"
#include "tool/tool_input.hpp"

#include <fmt/format.h>

#include <cmath>
#include <iostream>
#include <memory>

namespace lumora::tool {
namespace {

constexpr double kMaxHours = 24 * 366;

struct ScheduleArgs {
    std::string preferences;
    WallTime from;
    double hours = 0;
};

std::string frequencyName(int type) {
    switch (static_cast<service::FrequencyType>(type)) {
    case service::FrequencyType::BETWEEN_SONGS: return "BETWEEN_SONGS";
    case service::FrequencyType::TIME_BASED: return "TIME_BASED";
    case service::FrequencyType::END_OF_SONG: return "END_OF_SONG";
    }
    return std::to_string(type);  // any other value, as received
}

int runScheduleTool(const ScheduleArgs& args) {
    try {
        const service::CustomerPreferences preferences = readPreferencesFile(args.preferences);
        ManualLoop loop(args.from);
        // Virtual time runs without gaps, so every firing comes on time.
        const playback::EventSchedule::Handler print = [](const service::EventSetting& s,
                                                          const playback::EventSchedule::Firing& firing) {
            const LocalTime t = toLocalTime(firing.due);
            std::cout << fmt::format("{:04}-{:02}-{:02} {:02}:{:02} {} {} {}\n", t.year, t.month, t.day, t.hour,
                                     t.minute, s.id, s.event_id, frequencyName(s.frequency_type));
        };
        playback::EventSchedule schedule(
            loop, {[&] { return preferences.events_settings; }, [] { return true; }, [&] { return print; }});
        // The window is [from, from + hours): a tick that falls on its end belongs to the next preview.
        loop.advance(static_cast<std::int64_t>(std::llround(args.hours * 3'600'000)) - 1);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "lumora-tool schedule: " << e.what() << '\n';
        return 1;
    }
}

std::function<int()> defineScheduleTool(CLI::App& app) {
    auto args = std::make_shared<ScheduleArgs>();
    app.add_option("--preferences", args->preferences, "a preferences answer or a saved-preferences file")
        ->type_name("FILE")
        ->required();
    app.add_option_function<std::string>(
           "--from",
           [args](std::string text) {
               if (text.size() == 10) text += "T00:00";  // a date alone means its local midnight here
               const auto from = playback::parseDateTime(text);
               if (!from) command_line::refuse("--from: needs a local date and time such as 2024-06-03T08:00");
               args->from = *from;
           },
           "where the preview starts, in local time")
        ->type_name("LOCAL-DATETIME")
        ->required();
    app.add_option("--hours", args->hours, "how long it runs")
        ->type_name("N")
        ->required()
        ->check(numberWhere([](double hours) { return hours > 0 && hours <= kMaxHours; },
                            "needs a number of hours above 0, at most a year"));
    return [args] { return runScheduleTool(*args); };
}

} // namespace

LUMORA_SUBCOMMAND("schedule", "--preferences FILE --from LOCAL-DATETIME --hours N",
                  "preview when each event setting fires", &defineScheduleTool);

} // namespace lumora::tool
