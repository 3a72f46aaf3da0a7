#include "bridge/action_table.hpp"

#include <cmath>

namespace lumora::bridge {
namespace {

const char* typeName(ArgType t) {
    switch (t) {
    case ArgType::String: return "a string";
    case ArgType::Number: return "a number";
    case ArgType::StringOrNull: return "a string or null";
    case ArgType::Boolean: break;
    }
    return "a boolean";
}

bool hasType(const Json& v, ArgType t) {
    switch (t) {
    case ArgType::String: return v.is_string();
    case ArgType::Number: return v.is_number() && std::isfinite(v.get<double>());
    case ArgType::StringOrNull: return v.is_string() || v.is_null();
    case ArgType::Boolean: break;
    }
    return v.is_boolean();
}

} // namespace

void ActionTable::add(std::string name, std::vector<ArgSpec> args, Handler handler) {
    entries_[std::move(name)] = Entry{std::move(args), std::move(handler)};
}

const ActionTable::Handler& ActionTable::check(const std::string& name, const Json& args) const {
    const auto it = entries_.find(name);
    if (it == entries_.end()) throw CallRefused("unknown call " + name);
    if (!args.is_object()) throw CallRefused("args must be an object");
    for (const ArgSpec& arg : it->second.args) {
        const auto v = args.find(arg.name);
        if (v == args.end()) throw CallRefused("missing argument " + arg.name);
        if (!hasType(*v, arg.type)) throw CallRefused("argument " + arg.name + " must be " + typeName(arg.type));
    }
    return it->second.handler;
}

Task<std::string> ActionTable::answer(std::string requestText) const {
    Json reply = Json::object();
    std::string error;
    const Json request = Json::parse(requestText, nullptr, false);
    if (request.is_object()) reply["id"] = request.value("id", Json());
    try {
        if (!request.is_object()) throw CallRefused("a request must be a JSON object");
        const auto call = request.find("call");
        if (call == request.end() || !call->is_string()) throw CallRefused("a request needs a call name");
        const Json args = request.value("args", Json::object());
        const Handler& handler = check(call->get<std::string>(), args);
        reply["ok"] = co_await handler(args);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!error.empty()) reply["error"] = error;
    co_return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace lumora::bridge
