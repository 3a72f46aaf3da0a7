/*
 * Signs and checks HS256 JSON Web Tokens with OpenSSL's HMAC-SHA256 and makes random base64url
 * text. signToken encodes a fixed header and the payload, then appends the MAC of both.
 * verifyToken reverses this: it splits on exactly two dots, decodes the parts, requires alg HS256,
 * compares the MAC, and then requires an "exp" later than the given time.
 */
#include "jwt.hpp"

#include "base/base64url.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace lumora::demo {

namespace {

// The base64url alphabet: "-" and "_" in place of "+" and "/".
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

} // namespace

std::string base64UrlEncode(std::string_view bytes) {
    std::string out;
    // An upper bound, since no "=" padding is added.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                 std::uint8_t(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // A leftover byte gives two characters, e.g. "M" (77) gives "TQ". Two leftover bytes give
    // three characters.
    if (bytes.size() - i == 1) {
        auto n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
    } else if (bytes.size() - i == 2) {
        auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
    }
    return out;
}

std::string hmacSha256(std::string_view key, std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
              data.size(), mac.data(), &len))
        throw std::runtime_error("HMAC-SHA256 failed");
    return std::string(reinterpret_cast<const char*>(mac.data()), len);
}

std::string signToken(std::string_view secret, const nlohmann::ordered_json& payload) {
    // Built once, on the first call; ordered_json keeps the payload's members in insertion order
    // when dumped.
    static const std::string header = base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
    std::string signingInput = header + "." + base64UrlEncode(payload.dump());
    return signingInput + "." + base64UrlEncode(hmacSha256(secret, signingInput));
}

std::optional<nlohmann::ordered_json> verifyToken(std::string_view secret, std::string_view token,
                                                  std::int64_t nowSeconds, std::string* reason) {
    auto refuse = [&](const char* why) -> std::optional<nlohmann::ordered_json> {
        if (reason) *reason = why;
        return std::nullopt;
    };
    auto dot1 = token.find('.');
    // Anything other than exactly two dots is refused, including a missing or extra third part.
    auto dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos)
        return refuse("malformed token");
    std::string header, payloadText, signature;
    try {
        header = decodeBase64Url(token.substr(0, dot1));
        payloadText = decodeBase64Url(token.substr(dot1 + 1, dot2 - dot1 - 1));
        signature = decodeBase64Url(token.substr(dot2 + 1));
    } catch (const std::invalid_argument&) {
        return refuse("malformed token");
    }

    // Only HS256 is accepted; "none" and every other algorithm are refused.
    auto headerJson = nlohmann::json::parse(header, nullptr, false);
    // A header that is not JSON parses to a non-object, and a missing alg yields null; both fail
    // here.
    if (!headerJson.is_object() || headerJson.value("alg", nlohmann::json()) != "HS256")
        return refuse("unsupported algorithm");

    // The MAC covers the header and payload text exactly as received, not a re-encoding of them.
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    auto expected = hmacSha256(secret, token.substr(0, dot2));
    if (expected.size() != signature.size() || CRYPTO_memcmp(expected.data(), signature.data(), expected.size()) != 0)
        return refuse("bad signature");

    auto payload = nlohmann::ordered_json::parse(payloadText, nullptr, false);
    if (!payload.is_object()) return refuse("malformed payload");
    auto exp = payload.find("exp");
    if (exp == payload.end() || !exp->is_number()) return refuse("no expiry");
    // An exp equal to the current second already counts as expired.
    if (exp->get<double>() <= double(nowSeconds)) return refuse("expired");
    return payload;
}

std::string randomBytes(std::size_t count) {
    std::string raw(count, '\0');
    // RAND_bytes returns 1 only on success.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), int(raw.size())) != 1)
        throw std::runtime_error("no random bytes from OpenSSL");
    return raw;
}

// The text is about 4/3 the byte count with no padding, e.g. 32 bytes give 43 characters.
std::string randomText(std::size_t bytes) { return base64UrlEncode(randomBytes(bytes)); }

} // namespace lumora::demo
