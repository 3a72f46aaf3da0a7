/*
 * Checks posted JSON fault rules member by member and turns them into FaultRule values, then keeps
 * them on a board guarded by one mutex. For each request the service asks take for the first
 * matching rule; take counts down a limited rule and drops it when used up. clear empties the
 * board and bumps the generation so stalls waiting for a clear can end. list reports each rule as
 * posted, with the count it has left.
 */
#include "fault_board.hpp"

#include <algorithm>
#include <cctype>

namespace lumora::demo {

namespace {

// Bounds are inclusive, and only JSON integers pass: 5.0 or "5" are refused. Callers call it only
// after contains has confirmed the key.
std::int64_t wholeNumber(const Json& rule, const char* key, std::int64_t lo, std::int64_t hi) {
    const Json& v = rule[key];
    if (!v.is_number_integer() || v.get<std::int64_t>() < lo || v.get<std::int64_t>() > hi)
        throw FaultError(std::string("\"") + key + "\" must be a whole number from " + std::to_string(lo) + " to " +
                         std::to_string(hi));
    return v.get<std::int64_t>();
}

} // namespace

bool FaultRule::matches(std::string_view m, std::string_view p) const {
    if (!method.empty() && method != m) return false;
    return prefix ? p.substr(0, path.size()) == path : p == path;
}

FaultRule parseFaultRule(const Json& rule) {
    if (!rule.is_object()) throw FaultError("a fault rule must be a JSON object");
    // Any member not in this list is refused, so a misspelt option fails loudly instead of being
    // ignored.
    static const char* const known[] = {"path",   "method",  "times",       "delay_ms",          "status",
                                        "body",   "content_type", "data",   "error",             "message",
                                        "result", "omit",    "unwrap_data", "reset_after_bytes", "stall_after_bytes",
                                        "stall_ms", "redirects"};
    for (auto it = rule.begin(); it != rule.end(); ++it)
        if (std::none_of(std::begin(known), std::end(known), [&](const char* k) { return it.key() == k; }))
            throw FaultError("unknown member \"" + it.key() + "\"");

    FaultRule r;
    // Kept whole so list can echo the rule as it was posted.
    r.source = rule;
    if (!rule.contains("path") || !rule["path"].is_string() || rule["path"].get<std::string>().empty() ||
        rule["path"].get<std::string>().front() != '/')
        throw FaultError("\"path\" must be a path starting with \"/\" (a final \"*\" matches any rest)");
    r.path = rule["path"].get<std::string>();
    if (r.path.back() == '*') {
        r.prefix = true;
        r.path.pop_back();
    }
    if (rule.contains("method")) {
        if (!rule["method"].is_string()) throw FaultError("\"method\" must be a string");
        r.method = rule["method"].get<std::string>();
        std::transform(r.method.begin(), r.method.end(), r.method.begin(),
                       [](unsigned char c) { return char(std::toupper(c)); });
    }
    // Each limit is checked by wholeNumber; times starts at 1, so a rule given times can be used
    // at least once.
    if (rule.contains("times")) r.times = int(wholeNumber(rule, "times", 1, 1000000));
    if (rule.contains("delay_ms")) r.delayMs = int(wholeNumber(rule, "delay_ms", 0, 600000));
    if (rule.contains("status")) r.status = int(wholeNumber(rule, "status", 100, 599));
    if (rule.contains("body")) {
        if (!rule["body"].is_string()) throw FaultError("\"body\" must be a string");
        r.body = rule["body"].get<std::string>();
    }
    if (rule.contains("content_type")) {
        if (!rule["content_type"].is_string()) throw FaultError("\"content_type\" must be a string");
        r.contentType = rule["content_type"].get<std::string>();
    }
    // These four take any JSON value and are stored unchecked.
    if (rule.contains("data")) r.data = rule["data"];
    if (rule.contains("error")) r.error = rule["error"];
    if (rule.contains("message")) r.message = rule["message"];
    if (rule.contains("result")) r.result = rule["result"];
    if (rule.contains("omit")) {
        const Json& omit = rule["omit"];
        if (!omit.is_array() || !std::all_of(omit.begin(), omit.end(), [](const Json& k) { return k.is_string(); }))
            throw FaultError("\"omit\" must be a list of member names");
        for (const auto& k : omit) r.omit.push_back(k.get<std::string>());
    }
    if (rule.contains("unwrap_data")) {
        if (!rule["unwrap_data"].is_boolean()) throw FaultError("\"unwrap_data\" must be true or false");
        r.unwrapData = rule["unwrap_data"].get<bool>();
    }
    // 2^40 bytes is the largest byte offset a rule may give for a reset or stall.
    constexpr std::int64_t kMaxBytes = std::int64_t(1) << 40;
    if (rule.contains("reset_after_bytes")) r.resetAfterBytes = std::uint64_t(wholeNumber(rule, "reset_after_bytes", 0, kMaxBytes));
    if (rule.contains("stall_after_bytes")) r.stallAfterBytes = std::uint64_t(wholeNumber(rule, "stall_after_bytes", 0, kMaxBytes));
    if (rule.contains("stall_ms")) {
        r.stallMs = int(wholeNumber(rule, "stall_ms", 0, 3600000));
        // A stall_ms given without stall_after_bytes stalls from the first byte. An explicit
        // stall_after_bytes is left as it is.
        if (!r.stallAfterBytes) r.stallAfterBytes = 0;
    }
    if (rule.contains("redirects")) r.redirects = int(wholeNumber(rule, "redirects", 1, 50));
    return r;
}

std::vector<FaultRule> parseFaultRules(const Json& body) {
    const Json* list = &body;
    // An object without "faults" is read as a single rule.
    if (body.is_object() && body.contains("faults")) list = &body["faults"];
    std::vector<FaultRule> rules;
    if (list->is_array()) {
        for (std::size_t i = 0; i < list->size(); ++i) {
            try {
                rules.push_back(parseFaultRule((*list)[i]));
            } catch (const FaultError& e) {
                // The index is prefixed, e.g. "fault 2: unknown member ...". One bad rule throws,
                // so none of the list is returned.
                throw FaultError("fault " + std::to_string(i) + ": " + e.what());
            }
        }
    } else {
        rules.push_back(parseFaultRule(*list));
    }
    return rules;
}

void FaultBoard::add(std::vector<FaultRule> rules) {
    std::lock_guard lock(mutex_);
    // New rules go after existing ones, so when two rules match, the older one is taken first.
    for (auto& r : rules) rules_.push_back(std::move(r));
}

void FaultBoard::clear() {
    std::lock_guard lock(mutex_);
    rules_.clear();
    ++generation_;
}

std::optional<FaultRule> FaultBoard::take(std::string_view method, std::string_view path) {
    std::lock_guard lock(mutex_);
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        if (!it->matches(method, path)) continue;
        // The copy keeps its count from before this use. With times 2, the first take leaves 1 and
        // the second erases the rule. A rule whose times stays -1 is never erased here. Returning
        // right after erase avoids using the invalidated iterator.
        FaultRule taken = *it;
        if (it->times > 0 && --it->times == 0) rules_.erase(it);
        return taken;
    }
    return std::nullopt;
}

Json FaultBoard::list() const {
    std::lock_guard lock(mutex_);
    Json out = Json::array();
    for (const auto& r : rules_) {
        Json entry = r.source;
        // Rules without a limit are echoed unchanged.
        if (r.times > 0) entry["times"] = r.times;  // what is left
        out.push_back(std::move(entry));
    }
    return out;
}

} // namespace lumora::demo
