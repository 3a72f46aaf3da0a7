/*
 * Checks that decodeBase64Url turns URL-alphabet text into its bytes, with or without trailing '='
 * padding. It also checks that malformed text throws std::invalid_argument with a message naming
 * the kind of fault.
 */
#include "base/base64url.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace lumora;

TEST(Base64Url, DecodesWithOrWithoutPadding) {
    const struct {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"", ""},
        {"-_8", "\xfb\xff"},
        {"-_8=", "\xfb\xff"},
        {"YQ", "a"},
        {"YQ==", "a"},
        {"YWI", "ab"},
        {"YWJj", "abc"},
        {"eyJzdWIiOiJjLTQyIn0", R"({"sub":"c-42"})"},
    };
    // Every case, including the empty text, must decode to exactly the expected bytes; the text is
    // printed when a case fails.
    for (const auto& c : cases) EXPECT_EQ(decodeBase64Url(c.text), c.bytes) << c.text;
}

TEST(Base64Url, RefusesWithADescriptionOfTheFault) {
    const struct {
        const char* text;
        std::string message;
    } cases[] = {
        {"abcde", "base64 string is not of the correct length"},  // a length of 4n+1 cannot be
        {"a", "base64 string is not of the correct length"},
        {"ab+c", "invalid character in base64 string"},           // the standard alphabet, not the URL one
        {"ab/c", "invalid character in base64 string"},
        {"ab c", "invalid character in base64 string"},
        {"ab=c", "invalid character in base64 string"},           // padding only at the end
    };
    // A case passes only if decoding throws std::invalid_argument with the exact message. If
    // nothing is thrown, ADD_FAILURE records it, and any other exception type escapes and fails
    // the test.
    for (const auto& c : cases) {
        try {
            decodeBase64Url(c.text);
            ADD_FAILURE() << "no failure for " << c.text;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), c.message) << c.text;
        }
    }
}
