#include "host/folder_name.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace lumora::host {
namespace {

bool isWhiteSpace(char32_t c) {
    // Unicode's White_Space property.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 character at `i`; nothing for a malformed sequence (which then
// counts as a character that is not white space).
std::optional<char32_t> decodeAt(std::string_view s, std::size_t i, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    length = 1;
    if (b0 < 0x80) return b0;
    const std::size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return std::nullopt;
    char32_t c = b0 & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (b & 0x3F);
    }
    length = n;
    return c;
}

// Byte length of the white space at the start (forward) or end (backward) of s.
std::size_t leadingSpace(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t len = 0;
        const auto c = decodeAt(s, i, len);
        if (!c || !isWhiteSpace(*c)) break;
        i += len;
    }
    return i;
}

std::size_t trailingSpace(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t start = end - 1;  // back up to the first byte of the last character
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t len = 0;
        const auto c = decodeAt(s, start, len);
        if (!c || start + len != end || !isWhiteSpace(*c)) break;
        end = start;
    }
    return s.size() - end;
}

} // namespace

std::string clean_folder_name(std::string_view name) {
    std::string out(name);
    // Every character replaced is ASCII, and ASCII bytes never occur inside a
    // multi-byte UTF-8 sequence, so working on bytes is working on characters.
    for (char& ch : out) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 32 || std::string_view("<>:\"/\\|?*").find(ch) != std::string_view::npos) ch = '_';
    }
    std::string_view v(out);
    v.remove_prefix(leadingSpace(v));
    v.remove_suffix(trailingSpace(v));
    return std::string(v);
}

bool isOnlyDots(std::string_view name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return c == '.'; });
}

} // namespace lumora::host
