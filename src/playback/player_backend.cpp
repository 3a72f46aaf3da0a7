// The real backend of the player engine and callings: the service's answers
// through the API client and downloads through the host commands.
#include "playback/player_backend.hpp"

#include <string_view>
#include <vector>

namespace lumora::playback {
Task<service::Json> ServiceBackend::playlistItems(std::string playlistId) {
    co_return co_await api_.playlistItemApi.getItemsByPlaylistId(std::move(playlistId));
}

Task<service::Metadata> ServiceBackend::metadata(std::string id) {
    co_return service::Metadata::read(co_await api_.metadataApi.getById(std::move(id)));
}

Task<std::string> ServiceBackend::downloadUrl(std::string id) {
    co_return service::MetadataDownload::read(co_await api_.metadataApi.getDownloadById(std::move(id))).url;
}

// The host stores the file first; its path is returned only after measure, so under BeforeUse or
// for a calling the caller also waits for the measurement.
Task<std::string> ServiceBackend::downloadTrack(std::string url, std::string trackId, std::string folderName) {
    std::string path = co_await host_.download_track(std::move(url), std::move(trackId), folderName);
    co_await measure(path, folderName);
    co_return path;
}

// Like downloadTrack, but the host fetches over the stored file; the fresh file is measured again
// before its path returns.
Task<std::string> ServiceBackend::refreshTrack(std::string url, std::string trackId, std::string folderName) {
    std::string path = co_await host_.refresh_track(std::move(url), std::move(trackId), folderName);
    co_await measure(path, folderName);
    co_return path;
}

// A file found on disk is measured again each time it is found; when the host finds none, nothing
// is measured and nothing comes back.
Task<std::optional<std::string>> ServiceBackend::storedTrack(std::string trackId, std::string folderName) {
    std::optional<std::string> path = co_await host_.stored_track(std::move(trackId), folderName);
    if (path) co_await measure(*path, folderName);
    co_return path;
}

// Without trims nothing is measured. A file in the callings folder is awaited whatever the
// Measuring mode; any other is awaited only under BeforeUse and otherwise queued.
Task<void> ServiceBackend::measure(const std::string& path, std::string_view folderName) {
    if (!trims_) co_return;
    // Speech is short: a calling waits a few milliseconds for its trim.
    if (measuring_ == Measuring::BeforeUse || folderName == kCallingsFolder)
        co_await trims_->measureNow(path);
    else
        trims_->measureLater(path);
}

Task<void> ServiceBackend::deleteTrack(std::string trackId, std::string folderName) {
    co_await host_.delete_track(std::move(trackId), std::move(folderName));
}

Task<std::string> ServiceBackend::savedLoad() { co_return co_await host_.get_saved_load(); }

Task<void> ServiceBackend::saveLoad(std::string content) { co_await host_.save_load(std::move(content)); }

// The whole text goes as one chunk of the request.
Task<service::Json> ServiceBackend::createCalling(std::string text) {
    std::vector<std::string> chunks{std::move(text)};
    co_return co_await api_.metadataApi.createCalling(std::move(chunks));
}

// Without trims every file counts as sounding.
bool ServiceBackend::isSilent(const std::string& path) const { return trims_ && trims_->isSilent(path); }

} // namespace lumora::playback
