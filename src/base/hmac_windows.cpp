// On Windows through the system's own cryptography (CNG).
#include "base/hmac.hpp"

#include <windows.h>

#include <bcrypt.h>
#include <stdexcept>

namespace lumora {
namespace {

void check(NTSTATUS status) {
    if (!BCRYPT_SUCCESS(status)) throw std::runtime_error("HMAC-SHA-256 failed");
}

} // namespace

Sha256Digest hmacSha256(std::string_view key, std::string_view message) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    check(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG));
    BCRYPT_HASH_HANDLE hash = nullptr;
    NTSTATUS status = ::BCryptCreateHash(algorithm, &hash, nullptr, 0,
                                         reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
                                         static_cast<ULONG>(key.size()), 0);
    Sha256Digest mac{};
    if (BCRYPT_SUCCESS(status))
        status = ::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(message.data())),
                                  static_cast<ULONG>(message.size()), 0);
    if (BCRYPT_SUCCESS(status)) status = ::BCryptFinishHash(hash, mac.data(), static_cast<ULONG>(mac.size()), 0);
    if (hash) ::BCryptDestroyHash(hash);
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
    check(status);
    return mac;
}

bool equalInConstantTime(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Every byte is looked at whatever the earlier ones were; volatile keeps the
    // compiler from ending the loop at the first difference.
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference = difference | (a[i] ^ b[i]);
    return difference == 0;
}

} // namespace lumora
