// Calls by name with the type of every argument, for every caller from outside
// (the view bridge's actions, the host commands of lumora-tool): a request is
// checked against its entry before any of its code runs, and a refusal is the
// table's own text, the same wherever the table is used.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

// Number: a finite JSON number. StringOrNull: a text, or null for "none".
enum class ArgType { String, Number, Boolean, StringOrNull };

// An optional argument may be left out; when given, it must have its type.
enum class ArgUse { Required, Optional };

struct ArgSpec {
    std::string name;
    ArgType type;
    ArgUse use = ArgUse::Required;
};

class CallRefused : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Throws CallRefused: "args must be an object", "missing argument NAME" (a
// required one) or "argument NAME must be a string" (a number, a boolean, a
// string or null).
// Members the list does not name are ignored.
void checkArgs(const std::vector<ArgSpec>& expected, const nlohmann::json& args);
[[noreturn]] void refuseUnknownCall(std::string_view name);

template <class Handler> class CallTable {
public:
    void add(std::string name, std::vector<ArgSpec> args, Handler handler) {
        entries_[std::move(name)] = Entry{std::move(args), std::move(handler)};
    }

    // The handler of a request whose name and arguments pass; else throws
    // CallRefused ("unknown call NAME" and the texts of checkArgs).
    const Handler& check(std::string_view name, const nlohmann::json& args) const {
        const auto it = entries_.find(name);
        if (it == entries_.end()) refuseUnknownCall(name);
        checkArgs(it->second.args, args);
        return it->second.handler;
    }

private:
    struct Entry {
        std::vector<ArgSpec> args;
        Handler handler;
    };
    std::map<std::string, Entry, std::less<>> entries_;
};

} // namespace lumora
