/*
 * Holds the persisted string values in a map mirrored to one JSON file. The token sits in a
 * separate in-memory field, which get, set and remove serve without touching the file. Each change
 * to the map calls save, which rewrites the whole file atomically and only logs a failure.
 */
#include "service/local_store.hpp"

#include "base/atomic_file.hpp"
#include "base/logger.hpp"
#include "base/utf8_path.hpp"
#include "service/json_read.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace lumora::service {

LocalStore::LocalStore(std::filesystem::path file) : file_(std::move(file)) {
    std::ifstream in(file_, std::ios::binary);
    // A missing or unopenable file leaves the store empty, with no warning.
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    const auto j = parseBoundedJson(text.str(), kSavedFileLimits);
    if (!j.is_object()) {
        log::warn("LocalStore", "Unreadable local store, starting empty", utf8FromPath(file_));
        return;
    }
    // Only string members are taken, and a token key found in the file is skipped, so the token is
    // never read back from disk.
    for (const auto& [key, value] : j.items())
        if (value.is_string() && key != kTokenKey) persisted_[key] = value.get<std::string>();
}

std::optional<std::string> LocalStore::get(const std::string& key) const {
    // The token is answered from memory only. It is empty after each start until set.
    if (key == kTokenKey) return token_;
    const auto it = persisted_.find(key);
    return it == persisted_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void LocalStore::set(const std::string& key, std::string value) {
    // Setting the token returns before save, so it never reaches the file.
    if (key == kTokenKey) {
        token_ = std::move(value);
        return;
    }
    persisted_[key] = std::move(value);
    save();
}

void LocalStore::remove(std::initializer_list<std::string_view> keys) {
    bool changed = false;
    for (std::string_view key : keys) {
        // Removing the token does not mark a change, so remove({kTokenKey}) alone writes nothing.
        if (key == kTokenKey) {
            token_.reset();
            continue;
        }
        if (const auto it = persisted_.find(key); it != persisted_.end()) {
            persisted_.erase(it);
            changed = true;
        }
    }
    if (changed) save();
}

void LocalStore::save() const {
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [key, value] : persisted_) j[key] = value;
    try {
        // Missing parent folders are created first, so the first save works in a new data
        // directory.
        std::filesystem::create_directories(file_.parent_path());
        writeFileAtomically(file_, j.dump());
    } catch (const std::exception& e) {
        log::warn("LocalStore", "Could not save the local store, keeping it in memory", e.what());
    }
}

} // namespace lumora::service
