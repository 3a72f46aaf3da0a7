/*
 * Decodes the middle part of a bearer token into JSON. The text between the first and second dots
 * is base64url-decoded, turned into UTF-8 by asUtf8, checked against the service-answer limits and
 * then parsed. Each failure becomes a TokenError with its own message.
 */
#include "service/token.hpp"

#include "base/base64url.hpp"
#include "base/utf8.hpp"

namespace lumora::service {
namespace {

// Bytes that are not UTF-8 are read one character each (Latin-1).
std::string asUtf8(const std::string& bytes) {
    // Valid UTF-8 passes unchanged. Otherwise every byte at or above 0x80 becomes two bytes, so
    // 0xE9 gives 0xC3 0xA9, and the result is valid UTF-8.
    if (isValidUtf8(bytes)) return bytes;
    std::string out;
    for (unsigned char b : bytes) {
        if (b < 0x80) {
            out += static_cast<char>(b);
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

} // namespace

Json decodeTokenPayload(const Json& token) {
    if (!token.is_string()) throw TokenError("Invalid token specified: must be a string");
    const std::string& text = token.get_ref<const std::string&>();
    const auto first = text.find('.');
    if (first == std::string::npos) throw TokenError("Invalid token specified: missing part #2");
    const auto second = text.find('.', first + 1);
    // With no second dot, the rest of the text is the payload, so "h.p.s" and "h.p" both give "p";
    // a text with no dot at all has already failed above.
    const std::string_view part = std::string_view(text).substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    std::string decoded;
    try {
        decoded = asUtf8(decodeBase64Url(part));
    } catch (const std::invalid_argument& e) {
        throw TokenError(std::string("Invalid token specified: invalid base64 for part #2 (") + e.what() + ")");
    }
    // Checked before parsing, so a payload that is too large or nested too deep is never handed to
    // the parser.
    if (!withinJsonLimits(decoded, kServiceAnswerLimits))
        throw TokenError("Invalid token specified: invalid json for part #2 (too large or nested too deep)");
    try {
        return Json::parse(decoded);
    } catch (const Json::parse_error& e) {
        throw TokenError(std::string("Invalid token specified: invalid json for part #2 (") + e.what() + ")");
    }
}

} // namespace lumora::service
