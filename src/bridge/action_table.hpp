// The calls a view may make, by name, with the type of every argument. A
// request is checked against the table before any core code runs; a refusal is
// the bridge's own error text.
#pragma once

#include "base/task.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora::bridge {

using Json = nlohmann::json;

// Number: a finite JSON number. StringOrNull: a text, or null for "none".
enum class ArgType { String, Number, Boolean, StringOrNull };

struct ArgSpec {
    std::string name;
    ArgType type;
};

class CallRefused : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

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
    struct Entry {
        std::vector<ArgSpec> args;
        Handler handler;
    };
    std::map<std::string, Entry> entries_;
};

} // namespace lumora::bridge
