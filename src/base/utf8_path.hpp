// Paths are UTF-8 text inside the program (names from the service, JSON, the
// log) and the system's own form at its calls: bytes on Linux, UTF-16 on
// Windows, where a std::string given to std::filesystem::path would be read in
// the local code page. Text that becomes a path, or a path that becomes text,
// goes through these two.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lumora {

std::filesystem::path pathFromUtf8(std::string_view text);
std::string utf8FromPath(const std::filesystem::path& path);

} // namespace lumora
