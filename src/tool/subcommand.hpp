// lumora-tool's subcommands. Each lives in its own file and registers itself
// with a static LUMORA_SUBCOMMAND object.
#pragma once

#include "base/command_line.hpp"

#include <functional>

namespace lumora::tool {

struct Subcommand {
    const char* name;
    const char* synopsis;     // one line: the arguments after the name
    const char* description;  // one line: what it does
    // Declares the subcommand's options on `app`; the answer runs it once they
    // are parsed and checked, and returns the exit status.
    std::function<int()> (*define)(CLI::App& app);
};

bool registerSubcommand(const Subcommand& sub);

} // namespace lumora::tool

#define LUMORA_SUBCOMMAND_CAT2(a, b) a##b
#define LUMORA_SUBCOMMAND_CAT(a, b) LUMORA_SUBCOMMAND_CAT2(a, b)
#define LUMORA_SUBCOMMAND(...)                                                                  \
    [[maybe_unused]] static const bool LUMORA_SUBCOMMAND_CAT(lumoraSubcommand, __LINE__) =    \
        ::lumora::tool::registerSubcommand(::lumora::tool::Subcommand{__VA_ARGS__})
