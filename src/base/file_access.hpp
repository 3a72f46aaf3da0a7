// File calls whose form differs by platform, beside the atomic writer.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumora {

// Appends `text` to `file` with one write, making the file (and its folder)
// when missing. Empty on success, else what failed. A write that stops
// part-way (the disk filled up) is taken back, so the next line does not run
// into a broken one.
std::string appendWhole(const std::filesystem::path& file, std::string_view text);

// Makes `folder` (and its parents) for the user alone; one made earlier is put
// back to that. Throws std::system_error.
void makePrivateFolder(const std::filesystem::path& folder);

// A C stream on `file`, opened with `mode` ("rb" or "wb"), that programs
// started later do not inherit. Null with errno set when it cannot be opened.
std::FILE* openStream(const std::filesystem::path& file, const char* mode);

} // namespace lumora
