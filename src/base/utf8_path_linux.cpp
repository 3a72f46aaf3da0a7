// On Linux a path is bytes, and this program's bytes are UTF-8: nothing to convert.
#include "base/utf8_path.hpp"

namespace lumora {

std::filesystem::path pathFromUtf8(std::string_view text) { return std::filesystem::path(text); }
std::string utf8FromPath(const std::filesystem::path& path) { return path.native(); }

} // namespace lumora
