#include "base/utf8.hpp"

#include <gtest/gtest.h>

using namespace lumora;

namespace {
const std::string R = "\xEF\xBF\xBD";  // U+FFFD
}

// Each ill-formed sequence becomes one U+FFFD per maximal subpart, as a web
// client's decoder reads it; well-formed text passes unchanged.
TEST(Utf8, ReplacesIllFormedSequencesAsAWebClientDoes) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"M\xC3\xBAsica \xE2\x82\xAC \xF0\x9F\x8E\xB5", "M\xC3\xBAsica \xE2\x82\xAC \xF0\x9F\x8E\xB5"},  // 2, 3 and 4 bytes
        {"M\xFAsica", "M" + R + "sica"},                    // Latin-1
        {"\x80", R},                                        // a lone continuation byte
        {"\xC0\xAF", R + R},                                // overlong "/": C0 never starts a character
        {"\xC1\xBF", R + R},
        {"\xE0\x80\xAF", R + R + R},                        // overlong in three bytes
        {"\xF0\x80\x80\xAF", R + R + R + R},                // overlong in four bytes
        {"\xED\xA0\x80", R + R + R},                        // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},                // above U+10FFFF
        {"\xF5\x80", R + R},
        {"\xE2\x82", R},                                    // cut short at the end
        {"\xE2\x82x", R + "x"},                             // cut short before ASCII
        {"\xF0\x9F\x8E", R},
        {"\xF0\x9F\x8Ex\xF0\x9F\x8E\xB5", R + "x\xF0\x9F\x8E\xB5"},
        {"\xFF\xFE", R + R},
        {"a\xC3", "a" + R},
        {"\xEF\xBF\xBD", R},                                // U+FFFD itself is well-formed
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},           // U+10FFFF
        {"\xED\x9F\xBF", "\xED\x9F\xBF"},                   // U+D7FF, just below the surrogates
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toValidUtf8(c.bytes), c.text) << testing::PrintToString(c.bytes);
        EXPECT_EQ(isValidUtf8(c.bytes), c.bytes == c.text) << testing::PrintToString(c.bytes);
    }
}

TEST(Utf8, DecodesOneCharacterAtATime) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5\xFF";
    const struct {
        std::size_t at;
        char32_t code;
        std::size_t length;
        bool valid;
    } cases[] = {
        {0, U'a', 1, true}, {1, U'\u00E9', 2, true}, {3, U'\u20AC', 3, true},
        {6, U'\U0001F3B5', 4, true}, {10, U'\uFFFD', 1, false}, {2, U'\uFFFD', 1, false},
    };
    for (const auto& c : cases) {
        const Utf8Char got = decodeUtf8At(text, c.at);
        EXPECT_EQ(got.code, c.code) << c.at;
        EXPECT_EQ(got.length, c.length) << c.at;
        EXPECT_EQ(got.valid, c.valid) << c.at;
    }
}
