// SetThreadDescription (Windows 10, 1607) is looked up when first needed: the
// import libraries at hand do not all have it, and an older system goes on
// with unnamed threads.
#include "base/thread_name.hpp"

#include "base/wide_text.hpp"

#include <windows.h>

#include <string>

namespace lumora {

void nameThisThread(const char* name) noexcept {
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (!set) return;
    try {
        set(::GetCurrentThread(), widen(std::string(name).substr(0, 15)).c_str());
    } catch (...) {
        // Out of memory: the thread goes unnamed.
    }
}

} // namespace lumora
