/*
 * Development-only logging: write drops every line unless development mode was switched on by
 * setDevelopment, LUMORA_DEBUG=1 or a --debug argument. A line is formatted as [LEVEL] [scope]
 * message plus optional detail, then handed to the installed sink if there is one, or else written
 * to stderr with the level tag coloured when the terminal shows colour. One mutex guards the sink
 * and serialises output, so lines from different threads do not interleave.
 */
#include "base/logger.hpp"

#include "base/terminal.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace lumora::log {
namespace {

std::atomic<bool> development{false};
std::mutex sinkMutex;
Sink sink;

struct Style {
    const char* name;
    const char* colour;  // 24-bit foreground: debug #7C3AED, info #3B82F6, warn #F59E0B, error #EF4444
};

Style styleOf(Level level) {
    switch (level) {
    case Level::Debug: return {"DEBUG", "124;58;237"};
    case Level::Info: return {"INFO", "59;130;246"};
    case Level::Warn: return {"WARN", "245;158;11"};
    // Error, and any value outside the enumerators, falls through to the ERROR style after the
    // switch.
    case Level::Error: break;
    }
    return {"ERROR", "239;68;68"};
}

std::string detailText(const Detail& detail) {
    if (!detail) return {};
    if (detail->is_string()) return detail->get<std::string>();
    // Non-string detail is dumped compactly on one line; invalid UTF-8 is replaced rather than
    // throwing.
    return detail->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

void setDevelopment(bool on) { development = on; }
bool isDevelopment() { return development; }

void configureFromEnvironment(int argc, const char* const* argv) {
    if (const char* env = std::getenv("LUMORA_DEBUG"); env && std::strcmp(env, "1") == 0) setDevelopment(true);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--debug") == 0) setDevelopment(true);
}

void setSink(Sink s) {
    std::lock_guard lock(sinkMutex);
    sink = std::move(s);
}

std::string formatLine(Level level, std::string_view scope, std::string_view message, const Detail& detail) {
    std::string line = "[";
    line += styleOf(level).name;
    line += "] [";
    line += scope;
    line += "] ";
    line += message;
    if (detail) {
        line += ' ';
        line += detailText(detail);
    }
    return line;
}

void write(Level level, std::string_view scope, std::string_view message, const Detail& detail) {
    if (!development) return;
    std::lock_guard lock(sinkMutex);
    if (sink) {
        sink(level, formatLine(level, scope, message, detail));
        return;
    }
    const Style style = styleOf(level);
    std::string line;
    if (errorStreamShowsColour()) {
        line = std::string("\x1b[1;38;2;") + style.colour + "m[" + style.name + "]\x1b[0m";
        // The plain line begins with the bracketed name; dropping strlen(name)+2 characters, e.g.
        // 6 for "[WARN]", keeps " [scope] ..." after the coloured tag.
        line += formatLine(level, scope, message, detail).substr(std::strlen(style.name) + 2);
    } else {
        line = formatLine(level, scope, message, detail);
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace lumora::log
