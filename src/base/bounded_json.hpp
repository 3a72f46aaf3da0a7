// The one way JSON from outside the program is read (view requests, service
// answers, saved files): a text too large or nested too deep is refused before
// the parser sees it, because copying, comparing and printing a parsed value
// recurse once per level and a deep enough value overflows the stack.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace lumora {

struct JsonLimits {
    std::size_t maxBytes;
    std::size_t maxDepth = 64;  // arrays and objects inside one another
};

// True when the text is at most `maxBytes` long and no array or object in it
// lies more than `maxDepth` deep. Brackets inside strings do not count; a text
// that is not JSON may pass, and is then refused by the parser.
bool withinJsonLimits(std::string_view text, const JsonLimits& limits);

// The text parsed, or a discarded value (is_discarded()) when it is not JSON or
// breaks a limit; `overLimit`, when given, tells which. Bytes that are not
// UTF-8 read as U+FFFD, as a web client decodes text. Made for nlohmann::json
// and nlohmann::ordered_json.
template <class BasicJson = nlohmann::json>
BasicJson parseBoundedJson(std::string_view text, const JsonLimits& limits, bool* overLimit = nullptr);

} // namespace lumora
