// Starting the player with the user's desktop session. On Linux this is an XDG
// autostart entry for the user alone: the session starts every entry of the
// folder that it may show, so the entry names no desktop it is meant for. The
// entry also names its program as TryExec, so a session skips an entry whose
// program was removed instead of failing to start it at every login.
#pragma once

#include <filesystem>
#include <string>

namespace lumora {

// What the entry says about the program.
struct AutostartIdentity {
    std::string id;    // reverse-DNS application identifier; names the entry
    std::string name;  // shown by the desktop's list of programs that start with it
    std::string comment;
    std::string icon;
};

class Autostart {
public:
    explicit Autostart(AutostartIdentity identity);

    // Where the entry lives; throws std::runtime_error("unknown path") when the
    // system gives no configuration folder.
    std::filesystem::path location() const;
    // Whether the session will start the program: the entry is there and not
    // hidden or disabled (as a desktop's own settings may leave it).
    bool isOn() const;
    // Writes the entry, atomically, to start `program` (an absolute path).
    // Throws std::system_error or std::runtime_error on failure.
    void turnOn(const std::filesystem::path& program) const;
    // Removes the entry; none there is no failure. Throws std::system_error.
    void turnOff() const;
    // When the entry is on but the program it starts is gone (moved, or removed
    // with its package), points it at `program`. True when it did. Never throws:
    // a failure is a warning in the log.
    bool repoint(const std::filesystem::path& program) const;

private:
    AutostartIdentity identity_;
};

// The absolute path of the program this process runs.
std::filesystem::path runningProgram();

} // namespace lumora
