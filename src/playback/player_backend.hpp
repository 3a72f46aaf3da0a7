// What the player engine and callings need of the outside world: the service's
// answers and the host's download command. ServiceBackend is the real one
// (the API client and the host commands); logic tests script their own.
#pragma once

#include "base/task.hpp"
#include "host/host_commands.hpp"
#include "playback/loudness_trims.hpp"
#include "service/api_client.hpp"
#include "service/records.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace lumora::playback {

// The download folder of callings.
inline constexpr std::string_view kCallingsFolder = "calls";

class PlayerBackend {
public:
    virtual ~PlayerBackend() = default;
    // The payload of playlist-item/playlist/{id}; throws service::ApiError.
    virtual Task<service::Json> playlistItems(std::string playlistId) = 0;
    // metadata/{id}; throws service::ApiError.
    virtual Task<service::Metadata> metadata(std::string id) = 0;
    // The download address of metadata/download/{id}, empty when the answer has
    // none; throws service::ApiError.
    virtual Task<std::string> downloadUrl(std::string id) = 0;
    // The host's download_track: the absolute path of the stored file. Its
    // failures are plain texts (std::exception that is not an ApiError).
    virtual Task<std::string> downloadTrack(std::string url, std::string trackId, std::string folderName) = 0;
    // POST metadata/calling with one chunk: the new calling's Metadata payload;
    // throws service::ApiError.
    virtual Task<service::Json> createCalling(std::string text) = 0;
    // Whether a downloaded file is known to play only silence.
    virtual bool isSilent(const std::string& path) const {
        (void)path;
        return false;
    }

    // The files and the saved load, where the backend keeps them on a disk;
    // one without a disk stores nothing and finds nothing.
    //
    // The path download_track would answer, when the file is stored already; never fetches.
    virtual Task<std::optional<std::string>> storedTrack(std::string trackId, std::string folderName) {
        (void)trackId, (void)folderName;
        co_return std::nullopt;
    }
    // The host's refresh_track: fetches over a stored file, which a deck that
    // holds it keeps playing.
    virtual Task<std::string> refreshTrack(std::string url, std::string trackId, std::string folderName) {
        co_return co_await downloadTrack(std::move(url), std::move(trackId), std::move(folderName));
    }
    virtual Task<void> deleteTrack(std::string trackId, std::string folderName) {
        (void)trackId, (void)folderName;
        co_return;
    }
    // The text of the saved load, "" when there is none.
    virtual Task<std::string> savedLoad() { co_return ""; }
    virtual Task<void> saveLoad(std::string content) {
        (void)content;
        co_return;
    }
};

// When a downloaded file is measured for its trim.
enum class Measuring {
    InBackground,  // queued after the download; the file plays untrimmed until then
    BeforeUse,     // the download ends once the file is measured (where time can stand still)
};

class ServiceBackend final : public PlayerBackend {
public:
    // With `trims`, every downloaded file is measured there; a calling always
    // before it is handed over, since it plays the moment it arrives. `trims`
    // must outlive the backend.
    ServiceBackend(service::ApiClient& api, host::Host& host, LoudnessTrims* trims = nullptr,
                   Measuring measuring = Measuring::InBackground)
        : api_(api), host_(host), trims_(trims), measuring_(measuring) {}

    Task<service::Json> playlistItems(std::string playlistId) override;
    Task<service::Metadata> metadata(std::string id) override;
    Task<std::string> downloadUrl(std::string id) override;
    Task<std::string> downloadTrack(std::string url, std::string trackId, std::string folderName) override;
    Task<service::Json> createCalling(std::string text) override;
    // Once `trims` has measured it.
    bool isSilent(const std::string& path) const override;
    Task<std::optional<std::string>> storedTrack(std::string trackId, std::string folderName) override;
    Task<std::string> refreshTrack(std::string url, std::string trackId, std::string folderName) override;
    Task<void> deleteTrack(std::string trackId, std::string folderName) override;
    Task<std::string> savedLoad() override;
    Task<void> saveLoad(std::string content) override;

private:
    // A file handed to the engine is measured for its trim.
    Task<void> measure(const std::string& path, std::string_view folderName);

    service::ApiClient& api_;
    host::Host& host_;
    LoudnessTrims* const trims_;
    const Measuring measuring_;
};

} // namespace lumora::playback
