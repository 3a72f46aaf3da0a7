// On Linux through OpenSSL's libcrypto.
#include "base/hmac.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace lumora {

Sha256Digest hmacSha256(std::string_view key, std::string_view message) {
    Sha256Digest mac{};
    unsigned int length = 0;
    // HMAC returns null on failure, and a length other than 32 is treated as failure too, so the
    // returned digest is always fully written.
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(), &length) ||
        length != mac.size())
        throw std::runtime_error("HMAC-SHA-256 failed");
    return mac;
}

bool equalInConstantTime(std::string_view a, std::string_view b) {
    // Sizes are compared first because CRYPTO_memcmp needs equal lengths; only the length shows
    // through timing.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace lumora
