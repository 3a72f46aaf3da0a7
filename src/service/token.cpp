#include "service/token.hpp"

namespace lumora::service {
namespace {

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

// Bytes that are not UTF-8 are read one character each (Latin-1).
std::string asUtf8(const std::string& bytes) {
    std::size_t i = 0;
    bool valid = true;
    while (i < bytes.size() && valid) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > bytes.size() || (n == 2 && b < 0xC2)) valid = false;
        for (std::size_t k = 1; valid && k < n; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) valid = false;
        i += n ? n : 1;
    }
    if (valid) return bytes;
    std::string out;
    for (unsigned char b : bytes) {
        if (b < 0x80) {
            out += static_cast<char>(b);
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

} // namespace

std::string decodeBase64Url(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);  // padding may be there or not
    if (text.size() % 4 == 1) throw std::invalid_argument("base64 string is not of the correct length");
    std::string out;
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

Json decodeTokenPayload(const Json& token) {
    if (!token.is_string()) throw TokenError("Invalid token specified: must be a string");
    const std::string& text = token.get_ref<const std::string&>();
    const auto first = text.find('.');
    if (first == std::string::npos) throw TokenError("Invalid token specified: missing part #2");
    const auto second = text.find('.', first + 1);
    const std::string_view part = std::string_view(text).substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    std::string decoded;
    try {
        decoded = asUtf8(decodeBase64Url(part));
    } catch (const std::invalid_argument& e) {
        throw TokenError(std::string("Invalid token specified: invalid base64 for part #2 (") + e.what() + ")");
    }
    try {
        return Json::parse(decoded);
    } catch (const Json::parse_error& e) {
        throw TokenError(std::string("Invalid token specified: invalid json for part #2 (") + e.what() + ")");
    }
}

} // namespace lumora::service
