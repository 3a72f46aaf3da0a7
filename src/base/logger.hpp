// The development logger. Silent unless development mode is on (--debug or
// LUMORA_DEBUG=1). Never hand it a token or a password.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::log {

enum class Level { Debug, Info, Warn, Error };

// Extra data printed after the message: a text is printed as it stands, any
// other JSON value in its compact form.
using Detail = std::optional<nlohmann::json>;

void setDevelopment(bool on);
bool isDevelopment();
// Turns development mode on when LUMORA_DEBUG is 1 or when --debug is among the arguments.
void configureFromEnvironment(int argc = 0, const char* const* argv = nullptr);

// Receives each line (without colour) instead of the error stream; empty restores it.
using Sink = std::function<void(Level, const std::string& line)>;
void setSink(Sink sink);

// "[LEVEL] [scope] message" followed by the detail, if any.
std::string formatLine(Level level, std::string_view scope, std::string_view message, const Detail& detail);

void write(Level level, std::string_view scope, std::string_view message, const Detail& detail = std::nullopt);
inline void debug(std::string_view scope, std::string_view message, const Detail& detail = std::nullopt) {
    write(Level::Debug, scope, message, detail);
}
inline void info(std::string_view scope, std::string_view message, const Detail& detail = std::nullopt) {
    write(Level::Info, scope, message, detail);
}
inline void warn(std::string_view scope, std::string_view message, const Detail& detail = std::nullopt) {
    write(Level::Warn, scope, message, detail);
}
inline void error(std::string_view scope, std::string_view message, const Detail& detail = std::nullopt) {
    write(Level::Error, scope, message, detail);
}

} // namespace lumora::log
