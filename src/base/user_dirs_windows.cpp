// On Windows both are the roaming application-data folder, the known folder
// FOLDERID_RoamingAppData (%APPDATA%).
#include "base/user_dirs.hpp"

#include <windows.h>

#include <knownfolders.h>
#include <memory>
#include <objbase.h>
#include <shlobj.h>
#include <stdexcept>

namespace lumora::user_dirs {
namespace {

std::filesystem::path knownFolder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
    // Owns the buffer from here, so CoTaskMemFree releases it on every path, including the throw
    // below.
    const std::unique_ptr<wchar_t, decltype(&::CoTaskMemFree)> owned(raw, &::CoTaskMemFree);
    // A failed call, a null result or an empty string all count as no folder.
    if (FAILED(result) || !raw || !*raw) throw std::runtime_error("unknown path");
    // Built from the wide string, so no code page conversion takes place.
    return std::filesystem::path(raw);
}

} // namespace

std::filesystem::path dataHome() { return knownFolder(FOLDERID_RoamingAppData); }
std::filesystem::path configHome() { return knownFolder(FOLDERID_RoamingAppData); }

} // namespace lumora::user_dirs
