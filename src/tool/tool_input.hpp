// What the subcommands read: numbers and seeds on the command line, and saved
// service answers (a JSON file, the payload of an answer body, the customer's
// preferences from a preferences answer or from a saved-preferences file).
#pragma once

#include "base/command_line.hpp"
#include "service/records.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace lumora::tool {

// A finite number as strtod reads it, the whole text; nothing otherwise.
inline std::optional<double> finiteNumber(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A check that the value is a finite number for which `fits` holds, else the refusal `why`.
inline CLI::Validator numberWhere(std::function<bool(double)> fits, std::string why) {
    return CLI::Validator(
        [fits = std::move(fits), why = std::move(why)](const std::string& text) -> std::string {
            const auto value = finiteNumber(text);
            return value && fits(*value) ? "" : why;
        },
        "");
}

// --seed N: the rotations are shuffled from this seed, the same on every run.
// Any whole number a 64-bit generator takes: 0 to 18446744073709551615.
inline void addSeedOption(CLI::App& app, std::optional<std::uint64_t>& seed) {
    app.add_option_function<std::string>(
           "--seed",
           [&seed](const std::string& text) {
               seed = command_line::parseWholeNumber(text);
               if (!seed) command_line::refuse("--seed: needs a whole number from 0 to 18446744073709551615");
           },
           "shuffle the rotations the same way on every run (default: afresh)")
        ->type_name("N");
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
