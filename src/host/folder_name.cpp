#include "host/folder_name.hpp"

#include "base/utf8.hpp"

#include <algorithm>

namespace lumora::host {
namespace {

bool isWhiteSpace(char32_t c) {
    // Unicode's White_Space property.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// A character that is not UTF-8 counts as one that is not white space.
bool isSpaceAt(std::string_view s, std::size_t i, std::size_t& length) {
    const Utf8Char c = decodeUtf8At(s, i);
    length = c.length;
    return c.valid && isWhiteSpace(c.code);
}

// Byte length of the white space at the start (forward) or end (backward) of s.
std::size_t leadingSpace(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t len = 0;
        if (!isSpaceAt(s, i, len)) break;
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
        if (!isSpaceAt(s, start, len) || start + len != end) break;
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
