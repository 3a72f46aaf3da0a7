// Lenient reading of service JSON: a member that is absent, null or of an
// unexpected type takes the caller's default; nothing here throws.
#pragma once

#include "base/bounded_json.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace lumora::service {

// Object member order is kept, so records stored whole come back as received.
using Json = nlohmann::ordered_json;

// Service answers (and the token inside one): the largest, a playlist's items,
// is some hundred kilobytes for thousands of tracks.
inline constexpr JsonLimits kServiceAnswerLimits{16 * 1024 * 1024, 64};
// Files this program wrote and reads back. They hold service answers again,
// which may grow in the writing (escaped quotes, U+FFFD for one stray byte),
// so they are allowed more.
inline constexpr JsonLimits kSavedFileLimits{64 * 1024 * 1024, 64};

// The member, or nullptr when `j` is no object or lacks it.
const Json* member(const Json& j, std::string_view key);

// Text of a string; the decimal text of a number (identifiers arrive as either).
std::optional<std::string> asText(const Json& v);
std::string text(const Json& j, std::string_view key, std::string_view fallback = "");

// A number, or a text that holds exactly one decimal number.
std::optional<double> asNumber(const Json& v);
double number(const Json& j, std::string_view key, double fallback);
long long integer(const Json& j, std::string_view key, long long fallback);

// A value read as a decimal integer: a number's integer part, or the digits at
// the start of a text (after white space, with an optional sign), whatever
// follows them; nothing when there are none or the value is out of range.
std::optional<long long> asDecimalInteger(const Json& v);

// The member if it is an array, else an empty array.
const Json& array(const Json& j, std::string_view key);

} // namespace lumora::service
