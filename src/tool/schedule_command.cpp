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
#include <cstdlib>
#include <iostream>

namespace lumora::tool {
namespace {

constexpr const char* kUsage =
    "--preferences FILE --from LOCAL-DATETIME --hours N   preview when each event setting fires";
constexpr double kMaxHours = 24 * 366;

std::string frequencyName(int type) {
    switch (static_cast<service::FrequencyType>(type)) {
    case service::FrequencyType::BETWEEN_SONGS: return "BETWEEN_SONGS";
    case service::FrequencyType::TIME_BASED: return "TIME_BASED";
    case service::FrequencyType::END_OF_SONG: return "END_OF_SONG";
    }
    return std::to_string(type);  // any other value, as received
}

int usageError(const std::string& why) {
    std::cerr << "lumora-tool schedule: " << why << "\nusage: lumora-tool schedule " << kUsage << '\n';
    return 2;
}

int runScheduleTool(const std::vector<std::string>& args) {
    const auto options = parseOptions(args, {"--preferences", "--from", "--hours"});
    if (!options || options->size() != 3) return usageError("every option is needed, once");

    std::string fromText = options->at("--from");
    if (fromText.size() == 10) fromText += "T00:00";  // a date alone means its local midnight here
    const auto from = playback::parseDateTime(fromText);
    if (!from) return usageError("--from needs a local date and time such as 2024-06-03T08:00");
    char* end = nullptr;
    const std::string& hoursText = options->at("--hours");
    const double hours = std::strtod(hoursText.c_str(), &end);
    if (hoursText.empty() || *end != '\0' || !(hours > 0 && hours <= kMaxHours))
        return usageError("--hours needs a number of hours above 0, at most a year");

    try {
        const service::CustomerPreferences preferences = readPreferencesFile(options->at("--preferences"));
        ManualLoop loop(*from);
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
        loop.advance(static_cast<std::int64_t>(std::llround(hours * 3'600'000)) - 1);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "lumora-tool schedule: " << e.what() << '\n';
        return 1;
    }
}

} // namespace

LUMORA_SUBCOMMAND("schedule", kUsage, &runScheduleTool);

} // namespace lumora::tool
