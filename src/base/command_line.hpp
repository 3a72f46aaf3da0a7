// Every program's command line: CLI11 underneath, one convention on top.
// --help or -h, on the program or on one of its subcommands, prints that
// command's usage on standard output and ends with status 0. A bad argument
// prints one line "COMMAND: what is wrong" and the usage on standard error and
// ends with status 2.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::command_line {

// The usage opens with "usage: COMMAND SYNOPSIS", then the description, the
// options and subcommands as CLI11 lists them, and the footer.
void setSynopsis(CLI::App& app, std::string synopsis);

// Parses the arguments (without the program's name). Nothing when the program
// goes on; otherwise the status it ends with, the help or the refusal printed.
std::optional<int> parse(CLI::App& app, std::vector<std::string> args);
std::optional<int> parse(CLI::App& app, int argc, const char* const* argv);

// A refusal for checks of one's own, in option or final callbacks.
[[noreturn]] void refuse(const std::string& message);

// A number written in decimal digits alone, from 0 to 2^64 - 1; nothing for
// anything else (a sign, blanks, a fraction, more than fits).
std::optional<std::uint64_t> parseWholeNumber(std::string_view text);

} // namespace lumora::command_line
