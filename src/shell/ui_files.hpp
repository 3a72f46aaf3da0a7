// The interface's files, stored in the program compressed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::shell {

struct EmbeddedFile {
    const char* path;  // "/index.html", "/assets/…"
    const char* mime;
    const unsigned char* data;  // zlib stream
    std::size_t size;
    std::size_t originalSize;
};

const std::vector<EmbeddedFile>& embeddedFiles();

struct UiFile {
    std::string mime;
    std::string content;
};

// The file at `path`, decompressed; any path that names no file gets the page,
// so the view's router shows its routes (and its own error page).
UiFile uiFile(std::string_view path);

} // namespace lumora::shell
