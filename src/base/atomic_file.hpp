// Writing a whole file so that readers see either the old content or the new,
// never a half-written file: write a temporary file beside it, then rename.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace lumora {

// Throws std::system_error (the file layer's own description) on failure; the
// previous file, if any, is then untouched and no temporary file is left.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content);

// Unique name for a temporary file beside `path` (same folder, so a rename is atomic).
std::filesystem::path temporarySibling(const std::filesystem::path& path);
// Whether `file` is named as temporarySibling names them: NAME.<12 hex digits>.part.
bool isTemporarySibling(const std::filesystem::path& file);

} // namespace lumora
