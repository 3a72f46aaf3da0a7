// Names the calling thread for the system's tools (top, /proc/PID/task/*/comm),
// so that a measurement can tell the program's threads apart.
#pragma once

namespace lumora {

// At most 15 characters are kept.
void nameThisThread(const char* name) noexcept;

} // namespace lumora
