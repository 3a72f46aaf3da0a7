/*
 * Converts between UTF-8 text and the UTF-16 native path form through widen and narrow, so the
 * local code page never interprets the bytes.
 */
#include "base/utf8_path.hpp"

#include "base/wide_text.hpp"

namespace lumora {

std::filesystem::path pathFromUtf8(std::string_view text) { return std::filesystem::path(widen(text)); }
std::string utf8FromPath(const std::filesystem::path& path) { return narrow(path.native()); }

} // namespace lumora
