// Bridge traffic while playing: logs in to a service through the real view
// bridge, lets the real engine load and play on real decks and the offline
// output for a stretch of virtual time, and counts the bytes pushed to a view
// in that stretch. The reference, counted in the same run, is what a bridge
// would send that pushed every topic's whole state at each change.
// Usage: bench-bridge-traffic API_URL EMAIL PASSWORD SECONDS
// Prints: "pushed BYTES naive BYTES seconds S pushes N" (S: virtual seconds).
#include "audio/audio_engine.hpp"
#include "audio/offline_output.hpp"
#include "base/event_loop.hpp"
#include "bridge/view_bridge.hpp"
#include "playback/mixer_deck.hpp"
#include "playback/player_backend.hpp"
#include "playback/player_engine.hpp"
#include "service/session_stack.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>

using namespace lumora;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: bench-bridge-traffic API_URL EMAIL PASSWORD SECONDS\n";
        return 2;
    }
    const std::string url = argv[1], email = argv[2], password = argv[3];
    const std::int64_t lengthMs = std::stoll(argv[4]) * 1000;
    constexpr int kRate = 44100;
    constexpr std::int64_t kStepMs = 10;

    ManualLoop loop(std::chrono::system_clock::now());
    audio::AudioEngine audio(loop, kRate);
    audio::OfflineOutput output(audio);
    service::SessionStack services(loop, url);
    service::Session& session = services.session;
    playback::ServiceBackend backend(services.api, services.host);
    auto makeDeck = [&audio] { return std::make_unique<playback::MixerDeck>(audio); };
    bridge::ViewBridge bridge(loop, session, backend, [&] {
        return std::make_unique<playback::PlayerEngine>(loop, backend, makeDeck, playback::freshRandom());
    });

    bool counting = false, ready = false;
    std::size_t pushed = 0, naive = 0, pushes = 0;
    std::map<std::string, std::size_t> whole;  // the last size of each topic's message
    const int view = bridge.attach([&](const std::string& message) {
        const auto parsed = nlohmann::json::parse(message);
        const std::string topic = parsed.value("topic", "");
        whole[topic] = message.size();
        if (topic == "player" && parsed["state"].value("engineState", "") == "ready") ready = true;
        if (!counting) return;
        pushed += message.size();
        ++pushes;
        for (const auto& [name, size] : whole)
            if (name == "player" || name == "position" || name == "playlists" || name == "queue") naive += size;
    });

    TaskScope calls;
    bool answered = false;
    auto request = nlohmann::json{{"id", 1}, {"call", "session.login"}, {"args", {{"email", email}, {"password", password}}}};
    auto login = [&]() -> Task<void> {
        co_await bridge.answer(request.dump());
        answered = true;
    };
    calls.spawn(login());
    if (!loop.waitUntil([&] { return answered; }, 60'000) || !session.state().isAuthenticated()) {
        std::cerr << "bench-bridge-traffic: the login failed\n";
        return 1;
    }
    if (!loop.waitUntil([&] { return ready; }, 300'000)) {
        std::cerr << "bench-bridge-traffic: the player did not become ready\n";
        return 1;
    }

    counting = true;
    const std::size_t stepFrames = kRate * kStepMs / 1000;
    std::vector<float> block(stepFrames * 2);
    const std::int64_t start = loop.nowMs();
    while (loop.nowMs() - start < lengthMs) {
        loop.waitUntil([&audio] { return audio.settled(); });
        output.pull(block.data(), stepFrames);
        loop.advance(kStepMs);
    }
    counting = false;
    bridge.detach(view);
    std::printf("pushed %zu naive %zu seconds %lld pushes %zu\n", pushed, naive,
                static_cast<long long>(lengthMs / 1000), pushes);
    return 0;
}
