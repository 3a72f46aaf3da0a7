/*
 * Converts at the Windows text border in two passes. The first pass asks how long the output must
 * be; the second writes into a string of exactly that size.
 */
#include "base/wide_text.hpp"

#include <windows.h>

#include <climits>
#include <stdexcept>

namespace lumora {
namespace {

int checkedLength(std::size_t size) {
    // The Windows calls take int lengths, so longer input throws std::length_error rather than
    // being truncated.
    if (size > static_cast<std::size_t>(INT_MAX)) throw std::length_error("text too long to convert");
    return static_cast<int>(size);
}

} // namespace

std::wstring widen(std::string_view utf8) {
    // Empty input returns early, because the conversion call fails on a zero length.
    if (utf8.empty()) return {};
    const int length = checkedLength(utf8.size());
    // The explicit length means no terminator is counted or written, so the string's size is the
    // text's size.
    std::wstring out(static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0)),
                     L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), static_cast<int>(out.size()));
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int length = checkedLength(utf16.size());
    std::string out(
        static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr)),
        '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, out.data(), static_cast<int>(out.size()), nullptr, nullptr);
    return out;
}

} // namespace lumora
