// lumora-tool: the core from the command line, for support and for checks.
#include "base/logger.hpp"
#include "tool/subcommand.hpp"

#include <map>

namespace lumora::tool {
namespace {
// A function-local static is built on first use, so a registration made at any time, even during
// static initialization, finds the map already constructed.
std::map<std::string, Subcommand>& registry() {
    static std::map<std::string, Subcommand> subs;
    return subs;
}
} // namespace

bool registerSubcommand(const Subcommand& sub) {
    // emplace keeps the first subcommand registered under a name; a later one with the same name
    // is dropped without notice, and true is returned either way.
    registry().emplace(sub.name, sub);
    return true;
}

} // namespace lumora::tool

int main(int argc, char** argv) {
    using namespace lumora;
    log::configureFromEnvironment(argc, argv);
    CLI::App app("the core from the command line, for support and for checks", "lumora-tool");
    command_line::setSynopsis(app, "[--debug] SUBCOMMAND ARGS...");
    app.footer("\nLUMORA_DATA_DIR overrides the application-data directory; LUMORA_DEBUG=1 or --debug turns on the log.");
    app.add_flag("--debug")->description("development mode: the log on standard error");  // the logger has read it already
    app.fallthrough();  // --debug also after the subcommand's own arguments
    std::map<const CLI::App*, std::function<int()>> runners;
    // The map is ordered by name, so the subcommands are added in alphabetical order.
    for (const auto& [name, sub] : tool::registry()) {
        CLI::App* command = app.add_subcommand(name, sub.description);
        command_line::setSynopsis(*command, sub.synopsis);
        // define declares the subcommand's own options and hands back its runner, keyed by the
        // CLI::App pointer so that the parsed subcommand can find it.
        runners.emplace(command, sub.define(*command));
    }
    app.final_callback([&app] {
        // This runs after all parsing, so a bare call with no subcommand is refused before the
        // lookup below.
        if (app.get_subcommands().empty()) command_line::refuse("a subcommand is needed");
    });
    // An optional with a value means the run ends here with that status; an empty one means go on.
    if (const auto status = command_line::parse(app, argc, argv)) return *status;
    // The final callback ensures a subcommand was chosen, and every added subcommand has a runner,
    // so at() finds one.
    return runners.at(app.get_subcommands().front())();
}
