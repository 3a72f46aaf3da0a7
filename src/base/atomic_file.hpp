// Writing a whole file so that readers see either the old content or the new,
// never a half-written file: write a temporary file beside it, then rename.
// Reading one back no further than a limit.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace lumora {

// Throws std::system_error (the file layer's own description) on failure; the
// previous file, if any, is then untouched and no temporary file is left. The
// temporary file is created with `mode` (less the process's umask), so content
// meant for the user alone is never readable by others, not even for a moment.
inline constexpr std::filesystem::perms kOrdinaryFile =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read |
    std::filesystem::perms::others_read;
void writeFileAtomically(const std::filesystem::path& path, std::string_view content,
                         std::filesystem::perms mode = kOrdinaryFile);

// Unique name for a temporary file beside `path` (same folder, so a rename is atomic).
std::filesystem::path temporarySibling(const std::filesystem::path& path);
// Whether `file` is named as temporarySibling names them: NAME.<12 hex digits>.part.
bool isTemporarySibling(const std::filesystem::path& file);

// The file's first `maxBytes` + 1 bytes: a text longer than `maxBytes` tells a
// file over the limit without reading it all. Nothing when it cannot be read.
std::optional<std::string> readFileAtMost(const std::filesystem::path& path, std::size_t maxBytes);

} // namespace lumora
