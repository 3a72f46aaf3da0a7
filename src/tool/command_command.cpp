// lumora-tool command NAME 'JSON': runs one host command against the
// application-data directory and prints its JSON result.
#include "base/bounded_json.hpp"
#include "base/event_loop.hpp"
#include "base/run_sync.hpp"
#include "host/app_data_dir.hpp"
#include "host/command_table.hpp"
#include "tool/subcommand.hpp"

#include <iostream>
#include <memory>
#include <optional>

namespace lumora::tool {
namespace {

// Saved texts are the largest arguments: preferences as the service sent them.
constexpr JsonLimits kArgumentLimits{64 * 1024 * 1024, 64};

// Without JSON the command gets an empty object.
struct CommandArgs {
    std::string name;
    std::optional<std::string> json;
};

int runCommandTool(const CommandArgs& args) {
    try {
        // Size and depth are checked before parsing, so an oversized argument is refused without
        // being built; this, a parse error and a refused command all end in the catch with status
        // 1.
        if (args.json && !withinJsonLimits(*args.json, kArgumentLimits))
            throw std::invalid_argument("JSON too large or nested too deep");
        const nlohmann::json arguments = args.json ? nlohmann::json::parse(*args.json) : nlohmann::json::object();
        host::checkCommand(args.name, arguments);  // refuse before starting any thread
        RunLoop loop;
        WorkerPool pool(2);
        net::HttpClient http;
        host::HostCommands commands(loop, pool, http, &host::applicationDataDir);
        const nlohmann::json result = runSync(loop, host::runCommand(commands, args.name, arguments));
        // One compact line; invalid UTF-8 in the result is replaced instead of throwing, so a
        // saved text with broken bytes still prints.
        std::cout << result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}

// CLI11 fills the shared CommandArgs while it parses; the returned closure keeps it alive and runs
// the command only after parsing has finished.
std::function<int()> defineCommandTool(CLI::App& app) {
    auto args = std::make_shared<CommandArgs>();
    app.add_option("NAME", args->name, "the host command")->type_name("")->required();
    app.add_option("JSON", args->json, "its arguments, an object of strings (default: {})")->type_name("");
    return [args] { return runCommandTool(*args); };
}

} // namespace

LUMORA_SUBCOMMAND("command", "NAME ['JSON']",
                  "run one host command (get_saved_preferences, save_preferences, save_event_settings, "
                  "delete_playlist_folder, delete_events_folder, download_track)",
                  &defineCommandTool);

} // namespace lumora::tool
