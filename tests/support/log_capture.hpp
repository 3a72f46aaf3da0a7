// Development mode on, and every log line kept, for as long as it lives.
#pragma once

#include "base/logger.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace lumora::test {

struct LogCapture {
    std::vector<std::string> lines;

    LogCapture() {
        log::setDevelopment(true);
        log::setSink([this](log::Level, const std::string& line) { lines.push_back(line); });
    }
    ~LogCapture() {
        log::setSink({});
        log::setDevelopment(false);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Lines that contain `text`.
    int count(const std::string& text) const {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    // Whether this exact line was written.
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

} // namespace lumora::test
