// The host commands by name, with their arguments, as the view bridge and
// lumora-tool call them: one JSON object of string arguments in, one JSON value
// out (a text, or null for none).
#pragma once

#include "host/host_commands.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string_view>
#include <vector>

namespace lumora::host {

struct CommandInfo {
    std::string_view name;
    std::vector<std::string_view> arguments;
};

const std::vector<CommandInfo>& commandTable();

// A request refused before any command code ran: unknown name, missing argument
// or an argument that is not a JSON string.
class CommandRefused : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Checks the request, throwing CommandRefused; returns the command's entry.
const CommandInfo& checkCommand(std::string_view name, const nlohmann::json& args);

// Checks, then runs the command. Members not named by the command are ignored.
Task<nlohmann::json> runCommand(Host& host, std::string name, nlohmann::json args);

} // namespace lumora::host
