#include "base/file_access.hpp"

#include "base/wide_text.hpp"
#include "base/win_handle.hpp"

#include <cstdio>

namespace lumora {

std::string appendWhole(const std::filesystem::path& file, std::string_view text) {
    // Readers, and the removal of old files, may go on while a line is added.
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // Append access without write access: the system puts every write at the
    // end, whatever another writer did meanwhile.
    auto open = [&] {
        return WinHandle(::CreateFileW(file.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShare,
                                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    WinHandle h = open();
    if (!h && ::GetLastError() == ERROR_PATH_NOT_FOUND) {
        std::error_code ignored;  // a failure shows in the second open
        std::filesystem::create_directories(file.parent_path(), ignored);
        h = open();
    }
    if (!h) return lastWindowsError().code().message();
    if (text.size() > MAXDWORD) return "the line is too long";
    LARGE_INTEGER before{};
    const bool sized = ::GetFileSizeEx(h.get(), &before);
    DWORD written = 0;
    const bool ok = ::WriteFile(h.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    const DWORD writeError = ::GetLastError();
    const bool closed = h.reset();
    if (ok && written == text.size()) return closed ? std::string() : lastWindowsError().code().message();
    if (written > 0 && sized) {
        // When this fails too, the part stays: a line the reader skips.
        const WinHandle cut(::CreateFileW(file.c_str(), GENERIC_WRITE, kShare, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        if (cut && ::SetFilePointerEx(cut.get(), before, nullptr, FILE_BEGIN)) ::SetEndOfFile(cut.get());
    }
    return ok ? "the line was written in part" : windowsError(writeError).code().message();
}

// A folder made in the user's profile folder (where the application-data
// directory lies) inherits its access list, which already keeps other users
// out: nothing more to restrict.
void makePrivateFolder(const std::filesystem::path& folder) { std::filesystem::create_directories(folder); }

std::FILE* openStream(const std::filesystem::path& file, const char* mode) {
    return ::_wfopen(file.c_str(), widen(std::string(mode) + "N").c_str());  // N: not inherited
}

} // namespace lumora
