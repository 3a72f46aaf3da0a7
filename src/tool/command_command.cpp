// lumora-tool command NAME 'JSON': runs one host command against the
// application-data directory and prints its JSON result.
#include "base/bounded_json.hpp"
#include "base/event_loop.hpp"
#include "base/run_sync.hpp"
#include "host/app_data_dir.hpp"
#include "host/command_table.hpp"
#include "tool/subcommand.hpp"

#include <iostream>

namespace lumora::tool {
namespace {

// Saved texts are the largest arguments: preferences as the service sent them.
constexpr JsonLimits kArgumentLimits{64 * 1024 * 1024, 64};

int runCommandTool(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) {
        std::cerr << "usage: lumora-tool command NAME ['JSON']\n";
        return 2;
    }
    try {
        if (args.size() == 2 && !withinJsonLimits(args[1], kArgumentLimits))
            throw std::invalid_argument("JSON too large or nested too deep");
        const nlohmann::json arguments = args.size() == 2 ? nlohmann::json::parse(args[1]) : nlohmann::json::object();
        host::checkCommand(args[0], arguments);  // refuse before starting any thread
        RunLoop loop;
        WorkerPool pool(2);
        net::HttpClient http;
        host::HostCommands commands(loop, pool, http, &host::applicationDataDir);
        const nlohmann::json result = runSync(loop, host::runCommand(commands, args[0], arguments));
        std::cout << result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}

} // namespace

LUMORA_SUBCOMMAND("command", "NAME ['JSON']   run one host command (get_saved_preferences, save_preferences, "
                             "save_event_settings, delete_playlist_folder, delete_events_folder, download_track)",
                  &runCommandTool);

} // namespace lumora::tool
