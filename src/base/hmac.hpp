// A keyed hash for tokens this program makes and checks itself, and the
// comparison of secrets.
#pragma once

#include <array>
#include <string_view>

namespace lumora {

using Sha256Digest = std::array<unsigned char, 32>;

// HMAC-SHA-256 (RFC 2104) of `message` under `key`. Throws std::runtime_error
// when the system's cryptography fails.
Sha256Digest hmacSha256(std::string_view key, std::string_view message);

// Whether `a` and `b` are equal, in a time that does not tell how much of a
// guess was right.
bool equalInConstantTime(std::string_view a, std::string_view b);

} // namespace lumora
