// A backend for logic tests on virtual time: scripted playlist items, metadata
// and download addresses; downloads "store" each file at /data/{folder}/{id}.mp3
// without touching the disk. Every answer arrives `delayMs` of virtual time
// later (a download takes `downloadMs` more), and every call is recorded.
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
    std::int64_t delayMs = 0;
    std::int64_t downloadMs = 0;
    std::vector<std::string> calls;  // "items P", "metadata M", "url M", "download FOLDER/M", "calling TEXT"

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
        co_await wait(delayMs);
        if (!answer) throw service::ApiError("Request failed with status code 404", 404);
        co_return *answer;
    }
    Task<service::Metadata> metadata(std::string id) override {
        calls.push_back("metadata " + id);
        co_await wait(delayMs);
        const auto it = metadatas.find(id);
        if (it == metadatas.end()) throw service::ApiError("Request failed with status code 404", 404);
        co_return it->second;
    }
    Task<std::string> downloadUrl(std::string id) override {
        calls.push_back("url " + id);
        co_await wait(delayMs);
        co_return withoutUrl.count(id) ? std::string() : "http://127.0.0.1:9/files/" + id + ".mp3";
    }
    Task<std::string> downloadTrack(std::string, std::string trackId, std::string folderName) override {
        calls.push_back("download " + folderName + "/" + trackId);
        co_await wait(delayMs + downloadMs);
        if (failingDownloads.count(trackId)) throw std::runtime_error("Connection reset by peer");
        co_return pathOf(folderName, trackId);
    }
    Task<service::Json> createCalling(std::string text) override {
        calls.push_back("calling " + text);
        co_await wait(delayMs);
        co_return service::Json{{"id", "call-" + std::to_string(++callings_)}};
    }

private:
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
