// UTF-8 decoding by the rules web clients follow: every ill-formed sequence
// (overlong forms, surrogates, code points above U+10FFFF, stray or missing
// continuation bytes) is one error per maximal subpart, so text read with
// replacement comes out as a browser would show it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumora {

struct Utf8Char {
    char32_t code = 0;        // the character; U+FFFD when not valid
    std::size_t length = 1;   // bytes taken, at least one
    bool valid = false;
};

// The character that starts at byte `at` (which must lie inside `text`).
Utf8Char decodeUtf8At(std::string_view text, std::size_t at);

bool isValidUtf8(std::string_view text);

// The text with each ill-formed sequence replaced by U+FFFD.
std::string toValidUtf8(std::string_view text);

} // namespace lumora
