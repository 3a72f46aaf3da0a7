// Lenient reading of service JSON: a member that is absent, null or of an
// unexpected type takes the caller's default; nothing here throws.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace lumora::service {

// Object member order is kept, so records stored whole come back as received.
using Json = nlohmann::ordered_json;

// The member, or nullptr when `j` is no object or lacks it.
const Json* member(const Json& j, std::string_view key);

// Text of a string; the decimal text of a number (identifiers arrive as either).
std::optional<std::string> asText(const Json& v);
std::string text(const Json& j, std::string_view key, std::string_view fallback = "");

// A number, or a text that holds exactly one decimal number.
std::optional<double> asNumber(const Json& v);
double number(const Json& j, std::string_view key, double fallback);
long long integer(const Json& j, std::string_view key, long long fallback);

// The member if it is an array, else an empty array.
const Json& array(const Json& j, std::string_view key);

} // namespace lumora::service
