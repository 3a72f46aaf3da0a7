// A backend over real files on disk: one playlist of music whose items are
// "downloaded" where their files lie, and a list of event metadata. Answers
// come from the loop, as a real backend's would. For the engine on real decks
// (fault tests, benchmarks).
#pragma once

#include "base/event_loop.hpp"
#include "base/task.hpp"
#include "playback/loudness_trims.hpp"
#include "playback/player_backend.hpp"

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

namespace lumora::fakes {

class FileBackend final : public playback::PlayerBackend {
public:
    explicit FileBackend(EventLoop& loop) : loop_(loop) {}

    std::map<std::string, std::filesystem::path> files;  // item or event id -> file
    service::Json items = service::Json::array();        // the playlist's items
    std::map<std::string, service::Metadata> metadatas;  // absent: status 404
    playback::LoudnessTrims* trims = nullptr;            // when set, it tells which files are silent

    Task<service::Json> playlistItems(std::string) override {
        co_await later();
        co_return items;
    }
    Task<service::Metadata> metadata(std::string id) override {
        co_await later();
        const auto it = metadatas.find(id);
        if (it == metadatas.end()) throw service::ApiError("Request failed with status code 404", 404);
        co_return it->second;
    }
    Task<std::string> downloadUrl(std::string id) override {
        co_await later();
        co_return "http://127.0.0.1:9/" + id + ".mp3";
    }
    Task<std::string> downloadTrack(std::string, std::string id, std::string) override {
        co_await later();
        co_return files.at(id).string();
    }
    Task<service::Json> createCalling(std::string) override { throw std::runtime_error("no callings here"); }
    bool isSilent(const std::string& path) const override { return trims && trims->isSilent(path); }

private:
    Async<void> later() {
        return Async<void>(loop_, [this](Resolver<void> done) -> std::function<void()> {
            loop_.post([done]() mutable { done.resolve(); });
            return [] {};
        });
    }

    EventLoop& loop_;
};

} // namespace lumora::fakes
