/*
 * Serves the interface's embedded files by path: the query or fragment is cut off, a matching file
 * comes back decompressed, and any other path gets "/index.html".
 */
#include "shell/ui_files.hpp"

#include <zlib.h>

#include <stdexcept>

namespace lumora::shell {
namespace {

std::string inflateFile(const EmbeddedFile& f) {
    std::string out(f.originalSize, '\0');
    uLongf size = out.size();
    // A stream that inflates to fewer bytes than recorded is refused here too, not only one that
    // fails to inflate.
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, f.data, f.size) != Z_OK || size != out.size())
        throw std::runtime_error(std::string("damaged interface file ") + f.path);
    return out;
}

} // namespace

UiFile uiFile(std::string_view path) {
    // "/app.js?v=2" becomes "/app.js".
    if (const auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
    const EmbeddedFile* page = nullptr;
    for (const EmbeddedFile& f : embeddedFiles()) {
        if (path == f.path) return {f.mime, inflateFile(f)};
        if (std::string_view(f.path) == "/index.html") page = &f;
    }
    if (!page) throw std::runtime_error("the interface has no page");
    return {page->mime, inflateFile(*page)};
}

} // namespace lumora::shell
