// The keyed hash against the published test vectors (RFC 4231), and the
// comparison of secrets.
#include "base/hmac.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace lumora;

namespace {

// Two lowercase digits per byte, high nibble first; a byte of 0xb0 gives "b0".
std::string hex(const Sha256Digest& digest) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const unsigned char byte : digest) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

} // namespace

TEST(Hmac, Sha256MatchesThePublishedVectors) {
    struct Case {
        std::string key, message, mac;
    };
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        // A key longer than the block is hashed first.
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    // The digest is compared as hex text, so a mismatch prints readably alongside the message.
    for (const Case& c : cases) EXPECT_EQ(hex(hmacSha256(c.key, c.message)), c.mac) << c.message;
}

// Texts are equal only if both length and every byte match.
TEST(Hmac, EqualInConstantTimeComparesWholeTexts) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},         {"secret", "secret", true}, {"secret", "secreT", false},
        {"secret", "secre", false}, {"secre", "secret", false}, {std::string("a\0b", 3), std::string("a\0c", 3), false},
    };
    for (const Case& c : cases) EXPECT_EQ(equalInConstantTime(c.a, c.b), c.equal) << c.a << " / " << c.b;
}
