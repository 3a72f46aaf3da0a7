/*
 * Checks the demo's HS256 token helpers: base64url encoding against the shared decoder,
 * HMAC-SHA256 against a published vector, and tokens made by signToken read back by verifyToken.
 * verifyToken returns the payload when it accepts a token. When given a string pointer, it writes
 * there why it refused.
 */
#include "jwt.hpp"

#include "base/base64url.hpp"

#include <gtest/gtest.h>

using namespace lumora::demo;
using Json = nlohmann::ordered_json;

TEST(DemoJwt, Base64UrlRoundTripsEveryLength) {
    std::string bytes;
    // Lengths 0 to 39 cover each remainder modulo 3, so every short tail the encoder must end
    // without padding is tried.
    for (int i = 0; i < 40; ++i) {
        auto encoded = base64UrlEncode(bytes);
        EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos) << encoded;
        EXPECT_EQ(lumora::decodeBase64Url(encoded), bytes) << encoded;
        bytes += char(0xF0 + i);
    }
}

TEST(DemoJwt, Base64UrlKnownValue) {
    // Two bytes are 16 bits, so they take three 6-bit characters and no padding; these bytes land
    // on the two characters the URL-safe alphabet changes.
    EXPECT_EQ(base64UrlEncode("\xfb\xff"), "-_8");
}

TEST(DemoJwt, HmacSha256MatchesRfc4231) {
    // RFC 4231, test case 2.
    std::string mac = hmacSha256("Jefe", "what do ya want for nothing?");
    static const unsigned char expected[] = {0x5b, 0xdc, 0xc1, 0x46, 0xbf, 0x60, 0x75, 0x4e, 0x6a, 0x04, 0x24,
                                             0x26, 0x08, 0x95, 0x75, 0xc7, 0x5a, 0x00, 0x3f, 0x08, 0x9d, 0x27,
                                             0x39, 0x83, 0x9d, 0xec, 0x58, 0xb9, 0x64, 0xec, 0x38, 0x43};
    EXPECT_EQ(mac, std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

TEST(DemoJwt, SignedTokenHasThreePartsAndVerifies) {
    Json claims = {{"sub", "42"}, {"exp", 2000}};
    std::string token = signToken("secret", claims);
    // Two dots at different places mean the header, payload and signature parts can be cut out
    // between them.
    auto first = token.find('.'), second = token.rfind('.');
    ASSERT_NE(first, second);
    EXPECT_EQ(Json::parse(lumora::decodeBase64Url(token.substr(0, first))), (Json{{"alg", "HS256"}, {"typ", "JWT"}}));
    EXPECT_EQ(Json::parse(lumora::decodeBase64Url(token.substr(first + 1, second - first - 1)))["sub"], "42");
    auto payload = verifyToken("secret", token, 1999);
    ASSERT_TRUE(payload);
    EXPECT_EQ((*payload)["sub"], "42");
}

TEST(DemoJwt, RefusesWrongSecretExpiryTamperingAndOtherAlgorithms) {
    std::string reason;
    std::string token = signToken("secret", Json{{"sub", "42"}, {"exp", 2000}});
    EXPECT_FALSE(verifyToken("other", token, 1000, &reason));
    EXPECT_EQ(reason, "bad signature");
    // Expiry is exclusive: a clock of 1999 passes above, while a clock equal to exp 2000 is
    // refused.
    EXPECT_FALSE(verifyToken("secret", token, 2000, &reason));
    EXPECT_EQ(reason, "expired");

    auto dot = token.find('.');
    // Keeps the header and the original signature but swaps in a different payload, so only the
    // signature check can catch it.
    std::string forged = token.substr(0, dot + 1) + base64UrlEncode(R"({"sub":"1","exp":2000})") +
                         token.substr(token.rfind('.'));
    EXPECT_FALSE(verifyToken("secret", forged, 1000, &reason));
    EXPECT_EQ(reason, "bad signature");

    std::string none = base64UrlEncode(R"({"alg":"none"})") + "." + base64UrlEncode(R"({"sub":"42","exp":2000})") + ".";
    EXPECT_FALSE(verifyToken("secret", none, 1000, &reason));
    EXPECT_EQ(reason, "unsupported algorithm");

    EXPECT_FALSE(verifyToken("secret", signToken("secret", Json{{"sub", "42"}}), 1000, &reason));
    EXPECT_EQ(reason, "no expiry");
    for (const char* junk : {"", "abc", "a.b", "a.b.c.d", "!.!.!"}) EXPECT_FALSE(verifyToken("secret", junk, 0)) << junk;
}

TEST(DemoJwt, RandomTextDiffers) {
    // 32 bytes are 256 bits, which need 43 unpadded base64url characters, rounded up from 42.67.
    EXPECT_EQ(randomText(32).size(), 43u);
    EXPECT_NE(randomText(16), randomText(16));
}
