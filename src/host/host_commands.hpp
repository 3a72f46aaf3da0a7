// The host commands: saved preferences, event settings and the saved load,
// deletion of cached folders and files, and track downloads. Each runs its file work on the worker
// pool and its transfer on the network thread; the logic loop awaits them.
// Failures throw std::exception whose text is the file layer's or the HTTP
// client's own description.
#pragma once

#include "base/event_loop.hpp"
#include "base/task.hpp"
#include "base/worker_pool.hpp"
#include "net/http_client.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace lumora::host {

// A download that makes no progress ends with an error, so that it can be tried
// again later: the connection must be made in 30 s, and a transfer that receives
// nothing for 30 s is stalled. There is no overall limit and no least speed, so a
// large file on a slow line still completes.
struct DownloadLimits {
    long connectTimeoutMs = 30'000;
    long stallSeconds = 30;
};

// The largest saved files that are read back; a larger file counts as none.
inline constexpr std::size_t kSavedLoadMaxBytes = 32u << 20;
inline constexpr std::size_t kSavedPreferencesMaxBytes = 64u << 20;

// The commands as the core's logic sees them; tests may stand in for them.
class Host {
public:
    virtual ~Host() = default;
    // configuracoes/preferences.json: "{}" when there is none, or when it is
    // larger than kSavedPreferencesMaxBytes.
    virtual Task<std::string> get_saved_preferences() = 0;
    virtual Task<void> save_preferences(std::string content) = 0;
    virtual Task<void> save_event_settings(std::string content) = 0;
    virtual Task<void> delete_events_folder() = 0;
    virtual Task<void> delete_playlist_folder(std::string folderName) = 0;
    // Answers the absolute path of musicas/{folder}/{trackId}.mp3 (or events/…),
    // fetching the file only when nothing is there yet.
    virtual Task<std::string> download_track(std::string url, std::string trackId, std::string folderName) = 0;
    // Fetches the file even when one is there, into a temporary file that is
    // renamed over the old one once whole: a player that holds the old file
    // keeps it, and a failure leaves it as it was.
    virtual Task<std::string> refresh_track(std::string url, std::string trackId, std::string folderName) = 0;
    // The path download_track would answer, when a file is there; never fetches.
    virtual Task<std::optional<std::string>> stored_track(std::string trackId, std::string folderName) = 0;
    // Removes one stored file; a file that is not there is no failure.
    virtual Task<void> delete_track(std::string trackId, std::string folderName) = 0;
    // configuracoes/saved-load.json: "" when there is none, or when it is larger
    // than kSavedLoadMaxBytes.
    virtual Task<std::string> get_saved_load() = 0;
    virtual Task<void> save_load(std::string content) = 0;
};

class HostCommands final : public Host {
public:
    using DataDir = std::function<std::filesystem::path()>;

    HostCommands(Executor& loop, WorkerPool& pool, net::HttpClient& http, DataDir dataDir, DownloadLimits limits = {});

    Task<std::string> get_saved_preferences() override;
    Task<void> save_preferences(std::string content) override;
    Task<void> save_event_settings(std::string content) override;
    Task<void> delete_events_folder() override;
    Task<void> delete_playlist_folder(std::string folderName) override;
    Task<std::string> download_track(std::string url, std::string trackId, std::string folderName) override;
    Task<std::string> refresh_track(std::string url, std::string trackId, std::string folderName) override;
    Task<std::optional<std::string>> stored_track(std::string trackId, std::string folderName) override;
    Task<void> delete_track(std::string trackId, std::string folderName) override;
    Task<std::string> get_saved_load() override;
    Task<void> save_load(std::string content) override;

    // Removes what downloads left half-written when a process was stopped during
    // them: files named like this object's partial downloads in musicas/*/ and
    // events/, except those of its own downloads under way. It runs before the
    // first download; the core runs it at start too. Never fails: what it
    // cannot do is logged.
    Task<void> removeStalePartialFiles();

private:
    Task<std::string> fetchTrack(std::string url, std::string trackId, std::string folderName, bool refresh);

    Executor& loop_;
    WorkerPool& pool_;
    net::HttpClient& http_;
    DataDir dataDir_;
    DownloadLimits limits_;
    bool partialsSwept_ = false;
    std::set<std::filesystem::path> downloading_;  // partial files of the downloads under way
};

} // namespace lumora::host
