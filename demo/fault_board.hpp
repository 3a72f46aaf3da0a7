// Injected faults: rules posted to /_control/faults that change how the
// service answers matching requests (format in demo/README.md).
#pragma once

#include "catalogue.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::demo {

struct FaultRule {
    std::string path;    // the request path; a prefix when the rule's path ended with "*"
    bool prefix = false;
    std::string method;  // upper case; empty matches every method
    int times = -1;      // matching requests left; -1 until cleared
    int delayMs = 0;

    // The answer of an API endpoint.
    std::optional<int> status;
    std::optional<std::string> body;  // a raw body in place of the JSON answer
    std::string contentType = "text/html; charset=utf-8";
    std::optional<Json> data, error, message, result;
    std::vector<std::string> omit;
    bool unwrapData = false;

    // Audio files.
    std::optional<std::uint64_t> resetAfterBytes;
    std::optional<std::uint64_t> stallAfterBytes;
    int stallMs = 0;  // 0: until the faults are cleared or the service stops
    int redirects = 0;

    Json source;  // the rule as posted

    bool matches(std::string_view method, std::string_view path) const;
};

class FaultError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Throws FaultError naming the faulty member.
FaultRule parseFaultRule(const Json& rule);
// A rule, a list of rules, or {"faults": [rules]}.
std::vector<FaultRule> parseFaultRules(const Json& body);

class FaultBoard {
public:
    void add(std::vector<FaultRule> rules);
    void clear();
    // The first rule that matches, counting one of its `times`.
    std::optional<FaultRule> take(std::string_view method, std::string_view path);
    // Changes whenever the rules are cleared: ends stalls waiting for the clear.
    std::uint64_t generation() const { return generation_; }
    Json list() const;

private:
    mutable std::mutex mutex_;
    std::vector<FaultRule> rules_;
    std::atomic<std::uint64_t> generation_{0};
};

} // namespace lumora::demo
