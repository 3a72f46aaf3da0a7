// JSON Web Tokens signed with HS256 (RFC 7519, RFC 7515) for the demo service's
// login, and the base64url encoding they are made of.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::demo {

// Decoding is lumora::decodeBase64Url (base/base64url.hpp).
std::string base64UrlEncode(std::string_view bytes);

std::string hmacSha256(std::string_view key, std::string_view data);

// "header.payload.signature" with the header {"alg":"HS256","typ":"JWT"}.
std::string signToken(std::string_view secret, const nlohmann::ordered_json& payload);

// The payload of a token that carries a valid HS256 signature made with
// `secret` and whose `exp` (seconds since the epoch) lies after `nowSeconds`;
// nothing otherwise. `reason` receives a short description of the refusal.
std::optional<nlohmann::ordered_json> verifyToken(std::string_view secret, std::string_view token,
                                                  std::int64_t nowSeconds, std::string* reason = nullptr);

// `count` random bytes from OpenSSL's generator.
std::string randomBytes(std::size_t count);
// `bytes` random bytes, base64url-encoded.
std::string randomText(std::size_t bytes);

} // namespace lumora::demo
