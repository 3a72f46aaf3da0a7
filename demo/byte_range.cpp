/*
 * Reads one Range header against a file size into a whole-file, partial or unsatisfiable answer,
 * falling back to the whole file for anything it cannot read.
 */
#include "byte_range.hpp"

#include <cctype>
#include <limits>
#include <optional>

namespace lumora::demo {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::optional<std::uint64_t> number(std::string_view s) {
    // At most nineteen digits keep n below 10^19, under the 2^64 limit, so the sum cannot
    // overflow. Empty text, a sign or any non-digit is rejected.
    if (s.empty() || s.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        n = n * 10 + std::uint64_t(c - '0');
    }
    return n;
}

} // namespace

ByteRange parseByteRange(std::string_view header, std::uint64_t size) {
    const ByteRange whole{};
    header = trim(header);
    // Text shorter than "bytes=" cannot hold a range. The unit is matched without regard to case.
    if (header.size() < 6) return whole;
    for (std::size_t i = 0; i < 5; ++i)
        if (std::tolower(static_cast<unsigned char>(header[i])) != "bytes"[i]) return whole;
    std::string_view rangeText = trim(header.substr(5));
    if (rangeText.empty() || rangeText.front() != '=') return whole;
    rangeText = trim(rangeText.substr(1));
    if (rangeText.find(',') != std::string_view::npos) return whole;
    auto dash = rangeText.find('-');
    if (dash == std::string_view::npos) return whole;
    std::string_view a = trim(rangeText.substr(0, dash)), b = trim(rangeText.substr(dash + 1));

    if (a.empty()) {  // suffix: the last n bytes
        auto n = number(b);
        if (!n) return whole;
        if (*n == 0 || size == 0) return {ByteRange::Kind::Unsatisfiable, 0, 0};
        // Example: "bytes=-500" on 1000 bytes gives 500..999. "bytes=-5000" on the same file is
        // capped to the whole file, 0..999.
        std::uint64_t count = *n < size ? *n : size;
        return {ByteRange::Kind::Part, size - count, size - 1};
    }
    auto first = number(a);
    if (!first) return whole;
    std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    if (!b.empty()) {
        auto n = number(b);
        // A reversed range such as "5-3" is treated as malformed, not unsatisfiable.
        if (!n || *n < *first) return whole;
        last = *n;
    }
    if (*first >= size) return {ByteRange::Kind::Unsatisfiable, 0, 0};
    // An open end, as in "bytes=0-", leaves last at the maximum, so it is clamped to size-1 here,
    // just like an explicit end past the file.
    return {ByteRange::Kind::Part, *first, last < size ? last : size - 1};
}

} // namespace lumora::demo
