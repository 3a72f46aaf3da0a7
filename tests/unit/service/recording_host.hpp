// The real host commands on a temporary data directory, with every call
// recorded in order and failures injected on demand.
#pragma once

#include "host/host_commands.hpp"

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora::test {

// Each command is noted, may then throw, and is otherwise forwarded to real_ with its result
// returned unchanged.
class RecordingHost final : public host::Host {
public:
    explicit RecordingHost(host::Host& real) : real_(real) {}

    // Each entry is the command name, or name(arg) when the noted argument is non-empty, e.g.
    // "delete_playlist_folder(Rock)". Tests clear it between runs.
    std::vector<std::string> calls;
    // Matched by bare command name, so an entry here fails the command for every argument.
    std::set<std::string> failing;  // command names that fail with "denied"

    Task<std::string> get_saved_preferences() override {
        // note runs before forwarding, so a failing command is still recorded but never reaches
        // real_.
        note("get_saved_preferences", "");
        co_return co_await real_.get_saved_preferences();
    }
    Task<void> save_preferences(std::string content) override {
        note("save_preferences", "");
        co_await real_.save_preferences(std::move(content));
    }
    Task<void> save_event_settings(std::string content) override {
        note("save_event_settings", "");
        co_await real_.save_event_settings(std::move(content));
    }
    Task<void> delete_events_folder() override {
        note("delete_events_folder", "");
        co_await real_.delete_events_folder();
    }
    Task<void> delete_playlist_folder(std::string folderName) override {
        note("delete_playlist_folder", folderName);
        co_await real_.delete_playlist_folder(std::move(folderName));
    }
    // Track commands note only the track id, not the URL or folder.
    Task<std::string> download_track(std::string url, std::string trackId, std::string folderName) override {
        note("download_track", trackId);
        co_return co_await real_.download_track(std::move(url), std::move(trackId), std::move(folderName));
    }
    Task<std::string> refresh_track(std::string url, std::string trackId, std::string folderName) override {
        note("refresh_track", trackId);
        co_return co_await real_.refresh_track(std::move(url), std::move(trackId), std::move(folderName));
    }
    Task<std::optional<std::string>> stored_track(std::string trackId, std::string folderName) override {
        note("stored_track", trackId);
        co_return co_await real_.stored_track(std::move(trackId), std::move(folderName));
    }
    Task<void> delete_track(std::string trackId, std::string folderName) override {
        note("delete_track", trackId);
        co_await real_.delete_track(std::move(trackId), std::move(folderName));
    }
    Task<std::string> get_saved_load() override {
        note("get_saved_load", "");
        co_return co_await real_.get_saved_load();
    }
    Task<void> save_load(std::string content) override {
        note("save_load", "");
        co_await real_.save_load(std::move(content));
    }

private:
    // The exception is thrown inside the calling coroutine's body, and the sync logs it as that
    // step's "denied" failure.
    void note(const std::string& name, const std::string& arg) {
        calls.push_back(arg.empty() ? name : name + "(" + arg + ")");
        if (failing.count(name)) throw std::runtime_error("denied");
    }
    // Held by reference, not owned: the real host must outlive this recorder.
    host::Host& real_;
};

} // namespace lumora::test
