// The calls a view may make, by name, with the type of every argument. A
// request is checked against the table before any core code runs; a refusal is
// the bridge's own error text.
#pragma once

#include "base/call_table.hpp"
#include "base/task.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace lumora::bridge {

using Json = nlohmann::json;
// Shared with the host commands' table, and named here for the callers of the bridge.
using lumora::ArgSpec;
using lumora::ArgType;
using lumora::ArgUse;
using lumora::CallRefused;

class ActionTable {
public:
    // Runs on the logic thread with arguments already checked; a thrown
    // exception's text becomes the caller's error.
    using Handler = std::function<Task<Json>(const Json& args)>;

    void add(std::string name, std::vector<ArgSpec> args, Handler handler);

    // Throws CallRefused for an unknown name, args that are not an object, a
    // missing argument or one of the wrong type.
    const Handler& check(const std::string& name, const Json& args) const;

    // Answers one request text: {"id", "ok"} or {"id", "error"}. Never throws.
    Task<std::string> answer(std::string requestText) const;

private:
    CallTable<Handler> table_;
};

} // namespace lumora::bridge
