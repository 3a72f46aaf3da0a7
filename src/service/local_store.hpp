// The core's key-value store for what must outlive a page: the customer and
// the preferences of the last login, kept as JSON texts in one file under the
// application-data directory and written atomically on every change. The
// bearer token is one of its keys but lives in memory only: it is never
// written here (a login kept across restarts has a file of its own, KeptLogin).
#pragma once

#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::service {

inline constexpr const char* kTokenKey = "lumora_auth_token";
inline constexpr const char* kCustomerKey = "lumora_customer";
inline constexpr const char* kPreferencesKey = "lumora_preferences";
// When the service last answered a login or a sync (milliseconds since the epoch, as text).
inline constexpr const char* kLastSyncKey = "lumora_last_sync";

class LocalStore {
public:
    // Reads the file if there is one; an unreadable file counts as empty.
    explicit LocalStore(std::filesystem::path file);

    std::optional<std::string> get(const std::string& key) const;
    // Memory is the truth. The file is written after each change as a best
    // effort: a data directory that cannot be written is logged as a warning
    // and never fails the caller.
    void set(const std::string& key, std::string value);
    // Removes every key named, with one write.
    void remove(std::initializer_list<std::string_view> keys);

    const std::filesystem::path& file() const { return file_; }

private:
    void save() const;

    std::filesystem::path file_;
    std::map<std::string, std::string, std::less<>> persisted_;
    std::optional<std::string> token_;
};

} // namespace lumora::service
