// The player engine as the views reach it: the engine lives while the session
// is authenticated with preferences, its operations are bridge calls
// (`player.*`, `calling.announce`) and its outputs the topics `player`,
// `position`, `playlists` and `queue`, each pushed only when its state changed.
// While an engine lives, a sync loop keeps it in step with the service.
// It keeps the engine's playing state in a file, with the customer it belongs
// to: read when an engine starts, written at each track change, every 10 s
// while music is meant to sound, after the operator's calls and when the
// engine ends. Lives on the logic thread, inside the ViewBridge.
#pragma once

#include "base/event_loop.hpp"
#include "base/signal.hpp"
#include "base/task.hpp"
#include "bridge/action_table.hpp"
#include "bridge/sync_loop.hpp"
#include "playback/callings.hpp"
#include "playback/player_backend.hpp"
#include "playback/player_engine.hpp"
#include "service/session.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumora::bridge {

class PlayerLink {
public:
    // Makes an engine on the owner's decks, backend and random source.
    using EngineFactory = std::function<std::unique_ptr<playback::PlayerEngine>()>;
    using Push = std::function<void(const std::string& topic, const Json& state)>;

    static constexpr std::int64_t kSaveEveryMs = 10'000;
    // An operator's call or a track change is saved this much later, so that a
    // burst (a volume slider dragged) is one write.
    static constexpr std::int64_t kSaveSoonMs = 250;

    // Registers the calls in `actions` and follows the session from its present
    // state. Without a playing state file nothing is kept. An engine is synced
    // with the service every `syncIntervalMs`.
    PlayerLink(EventLoop& loop, service::Session& session, playback::PlayerBackend& backend, EngineFactory makeEngine,
               ActionTable& actions, Push push, std::filesystem::path playingStateFile = {},
               std::int64_t syncIntervalMs = SyncLoop::kDefaultIntervalMs);
    ~PlayerLink();  // the playing state is saved first
    PlayerLink(const PlayerLink&) = delete;
    PlayerLink& operator=(const PlayerLink&) = delete;

    // The four topics' current states, for a view that starts.
    void addSnapshot(Json& snapshot) const;
    // While no view can be seen, the position (which moves four times a
    // second) is not pushed; shown again, the current one goes at once.
    void showPosition(bool shown);
    const playback::PlayerEngine* engine() const;

private:
    struct Player;
    enum TopicIndex { kPlayer, kPosition, kPlaylists, kQueue, kTopics };

    void follow(const service::SessionState& state);
    void start(const std::string& customerId);
    void stop();
    void save(Player& player);
    void saveSoon(Player& player);
    void keepSaving(Player& player);  // every 10 s while music is meant to sound
    void refresh(TopicIndex topic);
    void refreshAll();
    void addCall(const std::string& name, std::vector<ArgSpec> args,
                 std::function<void(playback::PlayerEngine&, const Json& args)> run);
    Task<void> announce(std::string text);
    Task<SyncLoop::Reach> sync(Player& player);

    EventLoop& loop_;
    service::Session& session_;
    playback::PlayerBackend& backend_;
    EngineFactory makeEngine_;
    ActionTable& actions_;
    Push push_;
    std::filesystem::path stateFile_;
    const std::int64_t syncIntervalMs_;
    std::array<Json, kTopics> last_;  // as last pushed
    bool positionShown_ = true;
    std::unique_ptr<Player> player_;
    // Engines that went away wait here for the next loop turn: the session may
    // end (a refused token) while the engine's own request is on the stack.
    std::vector<std::unique_ptr<Player>> retired_;
    Timer sweep_;
    Signal<>::Connection sessionChanged_;
};

} // namespace lumora::bridge
