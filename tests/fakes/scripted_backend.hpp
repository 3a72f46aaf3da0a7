// A backend for logic tests on virtual time: scripted playlist items, metadata
// and download addresses; downloads "store" each file at /data/{folder}/{id}.mp3
// without touching the disk, in a set that stands for the disk, and the saved
// load is kept as text. Every answer arrives `delayMs` of virtual time later (a
// download takes `downloadMs` more, or what `slowDownloads` says), and every
// call is recorded. With `unreachable`, every request to the service fails as
// one that found no service.
#pragma once

#include "base/event_loop.hpp"
#include "playback/player_backend.hpp"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora::fakes {

class ScriptedBackend final : public playback::PlayerBackend {
public:
    explicit ScriptedBackend(EventLoop& loop) : loop_(loop) {}

    std::map<std::string, service::Json> items;          // playlist id -> payload; absent: status 404
    std::map<std::string, service::Metadata> metadatas;  // absent: status 404
    std::set<std::string> withoutUrl;                    // ids whose address answer has no url
    std::set<std::string> failingDownloads;              // ids whose download fails
    std::map<std::string, std::int64_t> slowDownloads;   // id -> how long its download takes instead
    std::set<std::string> unreachableMetadata;           // ids whose metadata request finds no service
    std::set<std::string> stored;                        // paths on "disk"
    std::string savedLoadText;
    bool unreachable = false;
    std::int64_t delayMs = 0;
    std::int64_t downloadMs = 0;
    // "items P", "metadata M", "url M", "download FOLDER/M", "refresh FOLDER/M",
    // "delete FOLDER/M", "calling TEXT", "save load"
    std::vector<std::string> calls;

    static std::string pathOf(const std::string& folder, const std::string& id) {
        return "/data/" + folder + "/" + id + ".mp3";
    }
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
        return n;
    }

    Task<service::Json> playlistItems(std::string playlistId) override {
        calls.push_back("items " + playlistId);
        const auto it = items.find(playlistId);  // the answer of the moment the request is made
        std::optional<service::Json> answer;
        if (it != items.end()) answer = it->second;
        co_await reach();
        if (!answer) throw service::ApiError("Request failed with status code 404", 404);
        co_return *answer;
    }
    Task<service::Metadata> metadata(std::string id) override {
        calls.push_back("metadata " + id);
        co_await reach(unreachableMetadata.count(id) > 0);
        const auto it = metadatas.find(id);
        if (it == metadatas.end()) throw service::ApiError("Request failed with status code 404", 404);
        co_return it->second;
    }
    Task<std::string> downloadUrl(std::string id) override {
        calls.push_back("url " + id);
        co_await reach();
        co_return withoutUrl.count(id) ? std::string() : "http://127.0.0.1:9/files/" + id + ".mp3";
    }
    Task<std::string> downloadTrack(std::string, std::string trackId, std::string folderName) override {
        calls.push_back("download " + folderName + "/" + trackId);
        co_return co_await fetch(std::move(trackId), std::move(folderName));
    }
    Task<std::string> refreshTrack(std::string, std::string trackId, std::string folderName) override {
        calls.push_back("refresh " + folderName + "/" + trackId);
        co_return co_await fetch(std::move(trackId), std::move(folderName));
    }
    Task<std::optional<std::string>> storedTrack(std::string trackId, std::string folderName) override {
        co_await wait(0);
        const std::string path = pathOf(folderName, trackId);
        co_return stored.count(path) ? std::optional(path) : std::nullopt;
    }
    Task<void> deleteTrack(std::string trackId, std::string folderName) override {
        calls.push_back("delete " + folderName + "/" + trackId);
        co_await wait(0);
        stored.erase(pathOf(folderName, trackId));
    }
    Task<std::string> savedLoad() override {
        co_await wait(0);
        co_return savedLoadText;
    }
    Task<void> saveLoad(std::string content) override {
        calls.push_back("save load");
        co_await wait(0);
        savedLoadText = std::move(content);
    }
    Task<service::Json> createCalling(std::string text) override {
        calls.push_back("calling " + text);
        co_await reach();
        co_return service::Json{{"id", "call-" + std::to_string(++callings_)}};
    }

private:
    Task<void> reach(bool down = false) {
        co_await wait(delayMs);
        if (unreachable || down) throw service::ApiError("Network Error", std::nullopt, service::ApiError::Reach::Unreachable);
    }
    Task<std::string> fetch(std::string trackId, std::string folderName) {
        const auto slow = slowDownloads.find(trackId);
        co_await wait(delayMs + (slow == slowDownloads.end() ? downloadMs : slow->second));
        if (failingDownloads.count(trackId)) throw std::runtime_error("Connection reset by peer");
        std::string path = pathOf(folderName, trackId);
        stored.insert(path);
        co_return path;
    }
    // Answers later, as a real service would, even with no delay.
    Async<void> wait(std::int64_t ms) {
        return Async<void>(loop_, [this, ms](Resolver<void> done) -> std::function<void()> {
            auto timer = std::make_shared<Timer>(loop_.after(ms, [done]() mutable { done.resolve(); }));
            return [timer] { timer->cancel(); };
        });
    }

    EventLoop& loop_;
    int callings_ = 0;
};

} // namespace lumora::fakes
