// The host commands by name, with their arguments, as lumora-tool calls them:
// one JSON object of string arguments in, one JSON value out (a text, or null
// for none). Requests are checked by the same table mechanism as the view
// bridge's calls, with the same refusal texts.
#pragma once

#include "base/call_table.hpp"
#include "host/host_commands.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace lumora::host {

// Throws CallRefused for a name that is not one of the six commands, a missing
// argument or an argument that is not a JSON string; no command code runs.
void checkCommand(std::string_view name, const nlohmann::json& args);

// Checks, then runs the command. Members not named by the command are ignored.
Task<nlohmann::json> runCommand(Host& host, std::string name, nlohmann::json args);

} // namespace lumora::host
