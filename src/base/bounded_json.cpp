/*
 * Screens JSON text in one pass that counts bracket nesting outside strings. Only a text within
 * the limits reaches nlohmann's parser, and bad UTF-8 is repaired first; the template is built for
 * the two JSON types the header names.
 */
#include "base/bounded_json.hpp"

#include "base/utf8.hpp"

namespace lumora {

bool withinJsonLimits(std::string_view text, const JsonLimits& limits) {
    if (text.size() > limits.maxBytes) return false;
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skipping past the escaped character keeps a backslash-quote pair from ending the
            // string.
            if (c == '\\') ++i;  // the escaped character cannot end the string
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limits.maxDepth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

template <class BasicJson>
BasicJson parseBoundedJson(std::string_view text, const JsonLimits& limits, bool* overLimit) {
    const bool refused = !withinJsonLimits(text, limits);
    if (overLimit) *overLimit = refused;
    if (refused) return BasicJson(BasicJson::value_t::discarded);
    // With exceptions turned off, malformed text comes back as a discarded value instead of
    // throwing.
    if (isValidUtf8(text)) return BasicJson::parse(text, nullptr, false);
    return BasicJson::parse(toValidUtf8(text), nullptr, false);
}

template nlohmann::json parseBoundedJson<nlohmann::json>(std::string_view, const JsonLimits&, bool*);
template nlohmann::ordered_json parseBoundedJson<nlohmann::ordered_json>(std::string_view, const JsonLimits&, bool*);

} // namespace lumora
