/*
 * Scans /proc/self/status for the VmRSS and VmHWM lines, in kilobytes; when the file cannot be
 * opened, both fields stay -1.
 */
#include "base/resident_memory.hpp"

#include <fstream>
#include <string>

namespace lumora {

ResidentMemory residentMemory() {
    ResidentMemory memory;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // stol skips the spaces after the colon and stops before " kB".
        if (line.rfind("VmRSS:", 0) == 0) memory.kb = std::stol(line.substr(6));
        else if (line.rfind("VmHWM:", 0) == 0) memory.peakKb = std::stol(line.substr(6));
    }
    return memory;
}

} // namespace lumora
