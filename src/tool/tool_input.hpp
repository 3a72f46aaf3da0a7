// What the rotation and schedule subcommands read: their "--name value"
// options, and saved service answers (a JSON file, the payload of an answer
// body, the customer's preferences from a preferences answer or from a
// saved-preferences file).
#pragma once

#include "service/records.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora::tool {

// Nothing when an option is unknown, repeated or lacks its value.
inline std::optional<std::map<std::string, std::string>> parseOptions(const std::vector<std::string>& args,
                                                                      const std::set<std::string>& known) {
    std::map<std::string, std::string> options;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        if (!known.count(args[i]) || i + 1 == args.size() || !options.emplace(args[i], args[i + 1]).second)
            return std::nullopt;
    }
    return options;
}

inline service::Json readJsonFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    if (!withinJsonLimits(text.str(), service::kSavedFileLimits))
        throw std::runtime_error(file.string() + ": too large or nested too deep");
    try {
        return service::Json::parse(text.str());
    } catch (const service::Json::parse_error& e) {
        throw std::runtime_error(file.string() + ": " + e.what());
    }
}

inline const service::Json& payloadOf(const service::Json& body) {
    const service::Json* data = service::member(body, "data");
    return data && !data->is_null() ? *data : body;
}

// A saved-preferences file is the preferences with `last_updates` added, which the reader passes over.
inline service::CustomerPreferences readPreferencesFile(const std::filesystem::path& file) {
    const service::Json body = readJsonFile(file);
    const service::Json& preferences = payloadOf(body);
    if (!preferences.is_object()) throw std::runtime_error(file.string() + ": not a preferences object");
    return service::CustomerPreferences::read(preferences);
}

} // namespace lumora::tool
