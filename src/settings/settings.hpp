// The player's kept settings: one small JSON file, settings.json in the
// application-data directory, e.g. {"version":1,"autostart":false,"output":""}.
// Settings is their one owner. Whether the player starts with the session is
// what the desktop's autostart entry says, not what the file says: the
// desktop's own settings may remove or disable that entry, and the player must
// then show it off and never bring it back by itself. The file follows the
// entry (its `autostart` is what the entry was when last seen).
#pragma once

#include "base/autostart.hpp"

#include <filesystem>
#include <string>

namespace lumora::settings {

struct Values {
    bool autostart = false;
    std::string output;  // the sound output's name; empty is the system's default output
    bool operator==(const Values&) const = default;
};

// The file's values. A file that is missing gives the defaults; one that is
// damaged, too large or of another version gives them with a warning.
Values readFile(const std::filesystem::path& file);
// Atomically; throws std::system_error on failure.
void writeFile(const std::filesystem::path& file, const Values& values);

class Settings {
public:
    // Reads the file (none when `file` is empty: nothing is kept) and the
    // entry; an entry whose program is gone is pointed at `program`.
    Settings(std::filesystem::path file, Autostart autostart, std::filesystem::path program);

    const Values& values() const { return values_; }
    // Writes or removes the entry for `program_`, then keeps the choice in the
    // file (a failure there is a warning: the entry is what counts). Throws the
    // entry's failure, with nothing changed.
    void setAutostart(bool on);
    // Keeps the sound output to play through, by name ("" is the system's
    // default output); a failure to write is a warning.
    void setOutput(std::string name);
    // Reads the entry again, which the user may have changed by hand. True when
    // the state changed.
    bool refresh();
    // Where the entry lives, for the command line to say.
    std::filesystem::path autostartLocation() const { return autostart_.location(); }

private:
    void save() const;

    std::filesystem::path file_;
    Autostart autostart_;
    std::filesystem::path program_;
    Values values_;
};

// The player's entry: its identifier, name, description and icon.
Autostart playerAutostart();
// settings.json in the application-data directory; throws as applicationDataDir does.
std::filesystem::path settingsFile();

} // namespace lumora::settings
