// The real backend of the player engine and callings: the service's answers
// through the API client and downloads through the host commands.
#include "playback/player_backend.hpp"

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

Task<std::string> ServiceBackend::downloadTrack(std::string url, std::string trackId, std::string folderName) {
    co_return co_await host_.download_track(std::move(url), std::move(trackId), std::move(folderName));
}

Task<service::Json> ServiceBackend::createCalling(std::string text) {
    std::vector<std::string> chunks{std::move(text)};
    co_return co_await api_.metadataApi.createCalling(std::move(chunks));
}

} // namespace lumora::playback
