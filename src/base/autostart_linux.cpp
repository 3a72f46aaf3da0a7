// The autostart entry on Linux: ID.desktop in $XDG_CONFIG_HOME/autostart, read
// and written with GLib's key-file parser, which is the one desktop sessions use.
#include "base/autostart.hpp"

#include "base/atomic_file.hpp"
#include "base/logger.hpp"
#include "base/user_dirs.hpp"

#include <glib.h>

#include <memory>
#include <optional>
#include <system_error>

namespace lumora {
namespace {

namespace fs = std::filesystem;
constexpr const char* kScope = "autostart";
constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;
// An entry is a few hundred bytes; one larger than this is not read, only seen.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

using KeyFile = std::unique_ptr<GKeyFile, decltype(&g_key_file_free)>;

KeyFile newKeyFile() { return {g_key_file_new(), &g_key_file_free}; }

// The entry as the session would read it; nothing when it is too large or not
// a desktop entry.
std::optional<KeyFile> load(const fs::path& path) {
    const auto content = readFileAtMost(path, kMaxEntryBytes);
    if (!content || content->size() > kMaxEntryBytes) return std::nullopt;
    KeyFile file = newKeyFile();
    if (!g_key_file_load_from_data(file.get(), content->data(), content->size(), G_KEY_FILE_NONE, nullptr))
        return std::nullopt;
    return file;
}

bool flag(GKeyFile* file, const char* key, bool otherwise) {
    GError* error = nullptr;
    const gboolean value = g_key_file_get_boolean(file, kGroup, key, &error);
    if (error) {
        g_error_free(error);
        return otherwise;
    }
    return value;
}

// One argument of Exec: double-quoted, with the characters the desktop-entry
// rules reserve inside quotes escaped, and % doubled (it starts a field code).
std::string quoteArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
        if (c == '%') quoted += '%';
    }
    return quoted + "\"";
}

} // namespace

Autostart::Autostart(AutostartIdentity identity) : identity_(std::move(identity)) {}

fs::path Autostart::location() const { return user_dirs::configHome() / "autostart" / (identity_.id + ".desktop"); }

bool Autostart::isOn() const {
    std::error_code ec;
    const fs::path path = location();
    if (!fs::exists(path, ec)) return false;
    const auto file = load(path);
    // An entry the session cannot read as ours is still there: the user sees it
    // on and may turn it off, which removes it.
    if (!file) return true;
    return !flag(file->get(), G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) &&
           flag(file->get(), "X-GNOME-Autostart-enabled", true);
}

void Autostart::turnOn(const fs::path& program) const {
    const fs::path path = location();
    KeyFile file = newKeyFile();
    g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
    g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_NAME, identity_.name.c_str());
    g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_COMMENT, identity_.comment.c_str());
    g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_ICON, identity_.icon.c_str());
    g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC, program.c_str());
    g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, quoteArgument(program.string()).c_str());
    g_key_file_set_boolean(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
    gsize length = 0;
    const std::unique_ptr<gchar, decltype(&g_free)> data(g_key_file_to_data(file.get(), &length, nullptr), &g_free);
    fs::create_directories(path.parent_path());
    writeFileAtomically(path, std::string_view(data.get(), length));
}

void Autostart::turnOff() const {
    std::error_code ec;
    fs::remove(location(), ec);
    if (ec) throw std::system_error(ec);
}

bool Autostart::repoint(const fs::path& program) const {
    try {
        if (!isOn()) return false;
        const auto file = load(location());
        if (!file) return false;
        const std::unique_ptr<gchar, decltype(&g_free)> tryExec(
            g_key_file_get_string(file->get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC, nullptr), &g_free);
        // An entry without TryExec was not written by the player: left as it is.
        std::error_code ec;
        if (!tryExec || fs::exists(tryExec.get(), ec)) return false;
        turnOn(program);
        log::info(kScope, "The program that started with the session is gone; the entry now starts this one",
                  program.string());
        return true;
    } catch (const std::exception& e) {
        log::warn(kScope, "Could not update the entry that starts the player with the session", e.what());
        return false;
    }
}

fs::path runningProgram() {
    // A program replaced while it runs (a package upgrade) reads "PATH (deleted)";
    // the entry wants PATH, where the new one now is.
    std::string path = fs::read_symlink("/proc/self/exe").string();
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    return path;
}

} // namespace lumora
