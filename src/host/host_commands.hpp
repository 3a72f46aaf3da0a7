// The six host commands: saved preferences and event settings, deletion of
// cached folders, and track downloads. Each runs its file work on the worker
// pool and its transfer on the network thread; the logic loop awaits them.
// Failures throw std::exception whose text is the file layer's or the HTTP
// client's own description.
#pragma once

#include "base/event_loop.hpp"
#include "base/task.hpp"
#include "base/worker_pool.hpp"
#include "net/http_client.hpp"

#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace lumora::host {

// A download that makes no progress ends with an error instead of holding up a
// load for ever: the connection must be made in 30 s, and less than 1 KiB a
// second over a whole minute counts as stalled. There is no overall limit, so a
// large file on a slow line still completes.
struct DownloadLimits {
    long connectTimeoutMs = 30'000;
    long lowSpeedBytes = 1024;
    long lowSpeedSeconds = 60;
};

// The commands as the core's logic sees them; tests may stand in for them.
class Host {
public:
    virtual ~Host() = default;
    virtual Task<std::string> get_saved_preferences() = 0;
    virtual Task<void> save_preferences(std::string content) = 0;
    virtual Task<void> save_event_settings(std::string content) = 0;
    virtual Task<void> delete_events_folder() = 0;
    virtual Task<void> delete_playlist_folder(std::string folderName) = 0;
    // Answers the absolute path of musicas/{folder}/{trackId}.mp3 (or events/…),
    // fetching the file only when nothing is there yet.
    virtual Task<std::string> download_track(std::string url, std::string trackId, std::string folderName) = 0;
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

    // Removes what downloads left half-written when a process was stopped during
    // them: files named like this object's partial downloads in musicas/*/ and
    // events/, except those of its own downloads under way. It runs before the
    // first download; the core runs it at start too. Never fails: what it
    // cannot do is logged.
    Task<void> removeStalePartialFiles();

private:
    Executor& loop_;
    WorkerPool& pool_;
    net::HttpClient& http_;
    DataDir dataDir_;
    DownloadLimits limits_;
    bool partialsSwept_ = false;
    std::set<std::filesystem::path> downloading_;  // partial files of the downloads under way
};

} // namespace lumora::host
