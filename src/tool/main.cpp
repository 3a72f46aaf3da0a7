// lumora-tool: the core from the command line, for support and for checks.
#include "base/logger.hpp"
#include "tool/subcommand.hpp"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>

namespace lumora::tool {
namespace {
std::map<std::string, Subcommand>& registry() {
    static std::map<std::string, Subcommand> subs;
    return subs;
}

int usage(std::ostream& out, int status) {
    out << "usage: lumora-tool [--debug] SUBCOMMAND ARGS...\n\nsubcommands:\n";
    for (const auto& [name, sub] : registry()) out << "  " << name << ' ' << sub.usage << '\n';
    out << "\nLUMORA_DATA_DIR overrides the application-data directory; LUMORA_DEBUG=1 or --debug turns on the log.\n";
    return status;
}
} // namespace

bool registerSubcommand(const Subcommand& sub) {
    registry().emplace(sub.name, sub);
    return true;
}

} // namespace lumora::tool

int main(int argc, char** argv) {
    using namespace lumora;
    log::configureFromEnvironment(argc, argv);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--debug") != 0) args.emplace_back(argv[i]);
    if (args.empty()) return tool::usage(std::cerr, 2);
    if (args[0] == "--help" || args[0] == "-h") return tool::usage(std::cout, 0);
    const auto it = tool::registry().find(args[0]);
    if (it == tool::registry().end()) {
        std::cerr << "lumora-tool: unknown subcommand '" << args[0] << "'\n";
        return tool::usage(std::cerr, 2);
    }
    args.erase(args.begin());
    return it->second.run(args);
}
