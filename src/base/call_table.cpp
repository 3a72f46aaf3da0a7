/*
 * Checks a call's JSON arguments against its list of specs, in list order, and throws CallRefused
 * with the first fault found. It also refuses call names that are not known.
 */
#include "base/call_table.hpp"

#include <cmath>

namespace lumora {
namespace {

const char* typeName(ArgType t) {
    switch (t) {
    case ArgType::String: return "a string";
    case ArgType::Number: return "a number";
    case ArgType::StringOrNull: return "a string or null";
    // Boolean breaks out of the switch so that the return below covers it and any value outside
    // the enum.
    case ArgType::Boolean: break;
    }
    return "a boolean";
}

bool hasType(const nlohmann::json& v, ArgType t) {
    switch (t) {
    case ArgType::String: return v.is_string();
    // Reading the value as a double also rules out NaN and infinities, which the json type can
    // hold when built in code.
    case ArgType::Number: return v.is_number() && std::isfinite(v.get<double>());
    case ArgType::StringOrNull: return v.is_string() || v.is_null();
    case ArgType::Boolean: break;
    }
    return v.is_boolean();
}

} // namespace

void checkArgs(const std::vector<ArgSpec>& expected, const nlohmann::json& args) {
    if (!args.is_object()) throw CallRefused("args must be an object");
    for (const ArgSpec& arg : expected) {
        const auto v = args.find(arg.name);
        if (v == args.end()) {
            if (arg.use == ArgUse::Optional) continue;
            throw CallRefused("missing argument " + arg.name);
        }
        if (!hasType(*v, arg.type)) throw CallRefused("argument " + arg.name + " must be " + typeName(arg.type));
    }
}

void refuseUnknownCall(std::string_view name) { throw CallRefused("unknown call " + std::string(name)); }

} // namespace lumora
