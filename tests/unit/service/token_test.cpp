/*
 * Checks decodeTokenPayload, which takes a Json value, reads the second dot-separated part as
 * base64 with or without padding, and parses it as JSON. Every failure is a TokenError whose
 * message starts with the text the login shows.
 */
#include "service/token.hpp"

#include <gtest/gtest.h>

using namespace lumora::service;

namespace {

// Concatenates `s` the given number of times; zero or a negative count gives an empty string.
std::string repeat(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

} // namespace

TEST(Token, DecodesThePayloadOfAnUnsignedCheck) {
    // {"sub":"c-42","exp":1} with and without padding, and a non-UTF-8 payload read byte by byte
    EXPECT_EQ(decodeTokenPayload(Json("h.eyJzdWIiOiJjLTQyIiwiZXhwIjoxfQ.sig"))["sub"], "c-42");
    EXPECT_EQ(decodeTokenPayload(Json("h.eyJzdWIiOiJjLTQyIiwiZXhwIjoxfQ==.sig"))["exp"], 1);
    EXPECT_EQ(decodeTokenPayload(Json("h.eyJzdWIiOiLpIn0"))["sub"], "é");  // {"sub":"<0xE9>"}
    // The `sub` value need not be a string; a number comes back as a number.
    EXPECT_EQ(decodeTokenPayload(Json("h.eyJzdWIiOjd9"))["sub"], 7);       // {"sub":7}
}

TEST(Token, FailsWithTheMessagesTheLoginShows) {
    const struct {
        Json token;
        std::string message;
    } cases[] = {
        {Json(), "Invalid token specified: must be a string"},
        {Json(12), "Invalid token specified: must be a string"},
        {Json("nodots"), "Invalid token specified: missing part #2"},
        {Json("h.abcde.s"), "Invalid token specified: invalid base64 for part #2 (base64 string is not of the correct length)"},
        {Json("h.ab$d.s"), "Invalid token specified: invalid base64 for part #2 (invalid character in base64 string)"},
        {Json("h.bm90IGpzb24.s"), "Invalid token specified: invalid json for part #2 ("},  // "not json"
        {Json("h..s"), "Invalid token specified: invalid json for part #2 ("},
        // 20,001 levels of arrays: "[[[" is W1tb, "1]]" MV1d, "]]]" XV1d and "]" XQ
        {Json("h." + repeat("W1tb", 6667) + "MV1d" + repeat("XV1d", 6666) + "XQ.s"),
         "Invalid token specified: invalid json for part #2 ("},
    };
    // Only TokenError is caught; any other exception escapes and fails the test.
    for (const auto& c : cases) {
        try {
            decodeTokenPayload(c.token);
            // Reached only if decoding returned, which counts as a failure for every case.
            ADD_FAILURE() << "no failure for " << c.token.dump().substr(0, 80);
        } catch (const TokenError& e) {
            // Compares only the message's prefix, because the JSON parser's own detail follows the
            // opening parenthesis.
            EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << c.token.dump().substr(0, 80);
        }
    }
}
