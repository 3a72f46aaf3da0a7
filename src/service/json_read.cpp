/*
 * Reads service JSON tolerantly. member finds a key only in an object. asText and asNumber accept
 * a value as either string or number, because the service sends identifiers and numbers both ways.
 * text, number, integer and array wrap these with the caller's fallback. asDecimalInteger parses
 * leading digits with an overflow guard.
 */
#include "service/json_read.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace lumora::service {

const Json* member(const Json& j, std::string_view key) {
    if (!j.is_object()) return nullptr;
    const auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

std::optional<std::string> asText(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return v.dump();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // A whole float below 1e15 prints as an integer, so 42.0 gives "42" rather than dump's
        // "42.0"; other floats keep dump's text.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
        return v.dump();
    }
    return std::nullopt;
}

std::string text(const Json& j, std::string_view key, std::string_view fallback) {
    const Json* m = member(j, key);
    if (!m) return std::string(fallback);
    return asText(*m).value_or(std::string(fallback));
}

std::optional<double> asNumber(const Json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        if (s.empty()) return std::nullopt;
        char* end = nullptr;
        const double d = std::strtod(s.c_str(), &end);
        // The whole text must be used: "12abc" stops strtod at 'a' and gives nothing, and "inf" or
        // "nan" parse but fail isfinite.
        if (end == s.c_str() + s.size() && std::isfinite(d)) return d;
    }
    return std::nullopt;
}

double number(const Json& j, std::string_view key, double fallback) {
    const Json* m = member(j, key);
    if (!m) return fallback;
    return asNumber(*m).value_or(fallback);
}

long long integer(const Json& j, std::string_view key, long long fallback) {
    const double d = number(j, key, static_cast<double>(fallback));
    // The negated test also sends NaN to the fallback; values beyond ±9e15 never reach the cast.
    // trunc turns 3.9 into 3 and -3.9 into -3.
    if (!(d > -9e15 && d < 9e15)) return fallback;
    return static_cast<long long>(std::trunc(d));
}

std::optional<long long> asDecimalInteger(const Json& v) {
    // If n ≤ kMax before a digit is added, then n*10+9 stays within long long. kMax*10+9 is at
    // most the maximum.
    constexpr long long kMax = std::numeric_limits<long long>::max() / 10 - 9;  // room for one more digit
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(kMax)) return std::nullopt;
        return static_cast<long long>(u);
    }
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float()) {
        const double d = std::trunc(v.get<double>());
        if (!(std::fabs(d) <= static_cast<double>(kMax))) return std::nullopt;
        return static_cast<long long>(d);
    }
    if (!v.is_string()) return std::nullopt;
    std::string_view s = v.get_ref<const std::string&>();
    while (!s.empty() && std::string_view(" \t\n\v\f\r").find(s.front()) != std::string_view::npos) s.remove_prefix(1);
    const bool negative = !s.empty() && s.front() == '-';
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
    long long n = 0;
    for (; !s.empty() && s.front() >= '0' && s.front() <= '9'; s.remove_prefix(1)) {
        // The test comes before each multiplication, so a string of many digits returns nothing
        // instead of wrapping.
        if (n > kMax) return std::nullopt;
        n = n * 10 + (s.front() - '0');
    }
    return negative ? -n : n;
}

const Json& array(const Json& j, std::string_view key) {
    // A static empty array, so the returned reference stays valid after the call.
    static const Json empty = Json::array();
    const Json* m = member(j, key);
    return m && m->is_array() ? *m : empty;
}

} // namespace lumora::service
