/*
 * Decodes base64url by turning each character into its six-bit value and shifting it into a
 * buffer, writing out a byte whenever eight or more bits are waiting. Only the low bits are read,
 * so higher bits that wrap away do no harm.
 */
#include "base/base64url.hpp"

#include <stdexcept>

namespace lumora {
namespace {

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

} // namespace

std::string decodeBase64Url(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    // A length of 1 mod 4 leaves only six bits, which is too few for a byte. For example, "QQ"
    // gives 12 bits, which is one byte 0x41 with four bits left over and dropped.
    if (text.size() % 4 == 1) throw std::invalid_argument("base64 string is not of the correct length");
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const int v = sextet(c);
        if (v < 0) throw std::invalid_argument("invalid character in base64 string");
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

} // namespace lumora
