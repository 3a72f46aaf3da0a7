// Whether some process holds the instance lock of a data directory, read from
// the system's table of locks (/proc/locks), so that looking never takes it.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace lumora::test {

inline bool instanceLockHeld(const std::filesystem::path& dataDir) {
    struct stat file {};
    if (::stat((dataDir / "lumora.lock").c_str(), &file) != 0) return false;
    const std::string inode = ":" + std::to_string(file.st_ino) + " ";
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
        if (line.find(" FLOCK ") != std::string::npos && line.find(inode) != std::string::npos) return true;
    return false;
}

// Whether it is held within `seconds`.
inline bool waitInstanceLockHeld(const std::filesystem::path& dataDir, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!instanceLockHeld(dataDir)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace lumora::test
