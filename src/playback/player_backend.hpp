// What the player engine and callings need of the outside world: the service's
// answers and the host's download command. ServiceBackend is the real one
// (the API client and the host commands); logic tests script their own.
#pragma once

#include "base/task.hpp"
#include "host/host_commands.hpp"
#include "playback/loudness_trims.hpp"
#include "service/api_client.hpp"
#include "service/records.hpp"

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

private:
    service::ApiClient& api_;
    host::Host& host_;
    LoudnessTrims* const trims_;
    const Measuring measuring_;
};

} // namespace lumora::playback
