/*
 * Decodes UTF-8 one sequence at a time, and builds validation and replacement on top of that
 * decoding. Both scans advance by the length each decode reports, so an error consumes only the
 * bytes read up to that point.
 */
#include "base/utf8.hpp"

namespace lumora {

Utf8Char decodeUtf8At(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(at);
    if (b0 < 0x80) return {b0, 1, true};

    std::size_t needed;
    char32_t code;
    // Bounds of the second byte, which rule out overlong forms, surrogates and
    // code points above U+10FFFF; later bytes are any continuation byte.
    unsigned char lower = 0x80, upper = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        needed = 1, code = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        needed = 2, code = b0 & 0x0F;
        if (b0 == 0xE0) lower = 0xA0;
        if (b0 == 0xED) upper = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        needed = 3, code = b0 & 0x07;
        if (b0 == 0xF0) lower = 0x90;
        if (b0 == 0xF4) upper = 0x8F;
    } else {
        // C0, C1, F5–FF and lone continuation bytes are each a one-byte error.
        return {U'\uFFFD', 1, false};
    }

    std::size_t length = 1;
    for (; length <= needed; ++length) {
        // For a truncated or out-of-range continuation byte, the error covers only the bytes
        // accepted so far, and the offending byte starts the next decode. For example, E2 82 41
        // gives U+FFFD of length 2, then 'A'.
        if (at + length >= text.size()) return {U'\uFFFD', length, false};
        const unsigned char b = byte(at + length);
        if (b < lower || b > upper) return {U'\uFFFD', length, false};
        lower = 0x80, upper = 0xBF;
        code = (code << 6) | (b & 0x3F);
    }
    // Here length is needed + 1, with the lead byte counted.
    return {code, length, true};
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = decodeUtf8At(text, i);
        if (!c.valid) return false;
        i += c.length;
    }
    return true;
}

std::string toValidUtf8(std::string_view text) {
    // Valid input is returned as a copy without rebuilding it.
    if (isValidUtf8(text)) return std::string(text);
    std::string out;
    // Each replacement is three bytes, so a single bad byte grows by two; this reserve covers
    // moderate damage without reallocating.
    out.reserve(text.size() + text.size() / 2);
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = decodeUtf8At(text, i);
        if (c.valid) out.append(text.substr(i, c.length));
        else out += "\xEF\xBF\xBD";
        i += c.length;
    }
    return out;
}

} // namespace lumora
