// The atomic replace on Windows: write and flush a temporary sibling, then move
// it over the final name with MoveFileExW, which replaces an existing file and
// returns only once the move is on disk.
//
// `mode` is not applied here: a file made in the user's profile folder (where
// the application-data directory lies) inherits that folder's access list,
// which already keeps other users out.
#include "base/atomic_file.hpp"

#include "base/win_handle.hpp"

#include <algorithm>

namespace lumora {

void writeFileAtomically(const std::filesystem::path& path, std::string_view content, std::filesystem::perms) {
    const std::filesystem::path tmp = temporarySibling(path);
    WinHandle file(::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) throw lastWindowsError();
    auto abandon = [&](DWORD err) {
        file.reset();
        ::DeleteFileW(tmp.c_str());
        throw windowsError(err);
    };
    for (std::size_t done = 0; done < content.size();) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file.get(), content.data() + done, chunk, &written, nullptr)) abandon(::GetLastError());
        done += written;
    }
    // The data must be on disk before the new name points at it, or a power cut
    // could leave an empty file under the final name.
    if (!::FlushFileBuffers(file.get())) abandon(::GetLastError());
    if (!file.reset()) abandon(::GetLastError());
    if (!::MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        abandon(::GetLastError());
}

} // namespace lumora
