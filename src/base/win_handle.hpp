// Windows only: a kernel handle that closes itself, and the error of the last
// failed call as an exception. Used by the `_windows.cpp` files of this folder.
#pragma once

#include <windows.h>

#include <system_error>
#include <utility>

namespace lumora {

class WinHandle {
public:
    WinHandle() = default;
    // Takes either failure value a Windows call returns (null or INVALID_HANDLE_VALUE).
    explicit WinHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~WinHandle() { reset(); }
    WinHandle(WinHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    WinHandle& operator=(WinHandle&& other) noexcept {
        std::swap(h_, other.h_);
        return *this;
    }

    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    // False when closing failed (buffered data may not have reached the file).
    bool reset() {
        return !h_ || ::CloseHandle(std::exchange(h_, nullptr));
    }

private:
    HANDLE h_ = nullptr;
};

inline std::system_error windowsError(DWORD code) {
    return std::system_error(static_cast<int>(code), std::system_category());
}
inline std::system_error lastWindowsError() { return windowsError(::GetLastError()); }

} // namespace lumora
