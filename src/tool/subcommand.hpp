// lumora-tool's subcommands. Each lives in its own file and registers itself
// with a static LUMORA_SUBCOMMAND object.
#pragma once

#include <string>
#include <vector>

namespace lumora::tool {

struct Subcommand {
    const char* name;
    const char* usage;  // one line: the arguments after the name
    // Gets the arguments after the subcommand's name; returns the exit status.
    int (*run)(const std::vector<std::string>& args);
};

bool registerSubcommand(const Subcommand& sub);

} // namespace lumora::tool

#define LUMORA_SUBCOMMAND_CAT2(a, b) a##b
#define LUMORA_SUBCOMMAND_CAT(a, b) LUMORA_SUBCOMMAND_CAT2(a, b)
#define LUMORA_SUBCOMMAND(...)                                                                  \
    [[maybe_unused]] static const bool LUMORA_SUBCOMMAND_CAT(lumoraSubcommand, __LINE__) =    \
        ::lumora::tool::registerSubcommand(::lumora::tool::Subcommand{__VA_ARGS__})
