// A Windows console shows colour escapes once asked to: a console that
// refuses (older than Windows 10) gets plain lines, as a file or pipe does.
#include "base/terminal.hpp"

#include <windows.h>

namespace lumora {

bool errorStreamShowsColour() {
    const HANDLE stream = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (!::GetConsoleMode(stream, &mode)) return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
           ::SetConsoleMode(stream, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

} // namespace lumora
