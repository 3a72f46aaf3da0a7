// The engine's lifetime beside the session, its calls and its topics.
#include "bridge/player_link.hpp"

#include "bridge/player_topics.hpp"
#include "playback/playing_state.hpp"

#include <chrono>
#include <optional>
#include <stdexcept>

namespace lumora::bridge {
namespace {

constexpr const char* kCallingFailed = "Erro ao criar chamada";
constexpr const char* kTopicNames[] = {"player", "position", "playlists", "queue"};

// Runs one announcement in the engine's scope and settles the view's call with
// its outcome; if the engine goes first, the call fails instead of hanging.
Task<void> runAnnouncement(playback::Callings& callings, std::string text, Resolver<void> done) {
    struct Settle {
        Resolver<void> done;
        ~Settle() { done.reject(std::make_exception_ptr(std::runtime_error(kCallingFailed))); }
    } settle{done};
    try {
        co_await callings.announce(std::move(text));
        done.resolve();
    } catch (...) {
        done.reject(std::current_exception());
    }
}

} // namespace

struct PlayerLink::Player {
    Player(std::unique_ptr<playback::PlayerEngine> made, playback::PlayerBackend& backend, std::string customer)
        : engine(std::move(made)),
          callings(backend, [e = engine.get()](const std::string& path) { e->playCalling(path); }),
          customerId(std::move(customer)) {
        engine->setCustomer(customerId);  // whose saved load it plays
    }

    std::unique_ptr<playback::PlayerEngine> engine;
    playback::Callings callings;
    std::string customerId;
    service::Json preferences;  // as last handed to the engine
    bool fromCache = false;     // as the engine last said
    Signal<playback::PlayerEngine::Topic>::Connection changed;
    Signal<const playback::PlayerEngine::Happening&>::Connection happened;
    Timer saveEvery;  // runs only while music is meant to sound
    Timer saveSoon;
    std::optional<SyncLoop> syncLoop;  // ends before the engine it calls
    TaskScope announcements;  // last: ends before the callings and the engine
};

PlayerLink::PlayerLink(EventLoop& loop, service::Session& session, playback::PlayerBackend& backend,
                       EngineFactory makeEngine, ActionTable& actions, Push push,
                       std::filesystem::path playingStateFile, std::int64_t syncIntervalMs)
    : loop_(loop), session_(session), backend_(backend), makeEngine_(std::move(makeEngine)), actions_(actions),
      push_(std::move(push)), stateFile_(std::move(playingStateFile)), syncIntervalMs_(syncIntervalMs) {
    refreshAll();  // the idle states

    using Engine = playback::PlayerEngine;
    addCall("player.togglePlay", {}, [](Engine& e, const Json&) { e.togglePlay(); });
    addCall("player.skip", {}, [](Engine& e, const Json&) { e.skip(); });
    addCall("player.back", {}, [](Engine& e, const Json&) { e.back(); });
    addCall("player.seek", {{"seconds", ArgType::Number}},
            [](Engine& e, const Json& a) { e.seek(a["seconds"].get<double>()); });
    addCall("player.setMusicVolume", {{"level", ArgType::Number}},
            [](Engine& e, const Json& a) { e.setMusicVolume(a["level"].get<double>()); });
    addCall("player.toggleMute", {}, [](Engine& e, const Json&) { e.toggleMute(); });
    addCall("player.toggleShuffle", {}, [](Engine& e, const Json&) { e.toggleShuffle(); });
    addCall("player.selectPlaylist", {{"playlistId", ArgType::StringOrNull}}, [](Engine& e, const Json& a) {
        const Json& id = a["playlistId"];
        e.selectPlaylist(id.is_null() ? std::nullopt : std::optional<std::string>(id.get<std::string>()));
    });
    addCall("player.playPlaylist", {{"playlistId", ArgType::String}},
            [](Engine& e, const Json& a) { e.playPlaylist(a["playlistId"].get<std::string>()); });
    addCall("player.openQueueDialog", {}, [](Engine& e, const Json&) { e.openQueueDialog(); });
    addCall("player.closeQueueDialog", {}, [](Engine& e, const Json&) { e.closeQueueDialog(); });
    actions_.add("calling.announce", {{"text", ArgType::String}}, [this](const Json& args) -> Task<Json> {
        co_await announce(args["text"].get<std::string>());
        co_return nullptr;
    });

    sessionChanged_ = session_.changed().connect([this] { follow(session_.state()); });
    follow(session_.state());
}

PlayerLink::~PlayerLink() {
    if (player_) save(*player_);
}

const playback::PlayerEngine* PlayerLink::engine() const { return player_ ? player_->engine.get() : nullptr; }

void PlayerLink::addSnapshot(Json& snapshot) const {
    for (int t = 0; t < kTopics; ++t) snapshot[kTopicNames[t]] = last_[t];
    snapshot[kTopicNames[kPosition]] = positionState(engine());  // also while it is not pushed
}

void PlayerLink::showPosition(bool shown) {
    positionShown_ = shown;
    refresh(kPosition);
}

void PlayerLink::addCall(const std::string& name, std::vector<ArgSpec> args,
                         std::function<void(playback::PlayerEngine&, const Json& args)> run) {
    // Logged out there is nothing to operate: the call does nothing.
    actions_.add(name, std::move(args), [this, run = std::move(run)](const Json& a) -> Task<Json> {
        if (player_) {
            run(*player_->engine, a);
            saveSoon(*player_);
        }
        co_return nullptr;
    });
}

void PlayerLink::follow(const service::SessionState& state) {
    // A lapsed login's engine plays on with what it has, for the same
    // customer's next login to take over.
    if (state.mode == service::SessionMode::Lapsed) return;
    if (!state.isAuthenticated() || !state.preferences) {
        stop();
        return;
    }
    // Another customer's session never inherits this one's engine.
    const std::string customerId = state.customer ? state.customer->id : std::string();
    if (player_ && player_->customerId != customerId) stop();
    const bool fresh = !player_;
    if (fresh) start(customerId);
    if (player_->preferences != state.preferences->raw) {
        player_->preferences = state.preferences->raw;
        player_->engine->setPreferences(*state.preferences);
    }
    if (fresh) refreshAll();
}

void PlayerLink::start(const std::string& customerId) {
    player_ = std::make_unique<Player>(makeEngine_(), backend_, customerId);
    Player& player = *player_;
    if (!stateFile_.empty() && !customerId.empty()) {
        if (auto saved = playback::readPlayingState(stateFile_, customerId, loop_.clock().wallNow()))
            player.engine->resumeFrom(std::move(*saved));
    }
    player.happened = player.engine->happenings().connect([this, &player](const playback::PlayerEngine::Happening& h) {
        if (h.type == playback::PlayerEngine::Happening::Type::Track) saveSoon(player);
    });
    player.syncLoop.emplace(loop_, syncIntervalMs_, [this, &player] { return sync(player); });
    player.changed = player.engine->changed().connect([this, &player](playback::PlayerEngine::Topic topic) {
        using Topic = playback::PlayerEngine::Topic;
        switch (topic) {
        case Topic::Player:
            // An engine that could not reach the service plays what is saved;
            // the service is tried again soon rather than an interval later.
            if (player.engine->fromCache() != player.fromCache) {
                player.fromCache = !player.fromCache;
                if (player.fromCache) player.syncLoop->retrySoon();
            }
            keepSaving(player);
            refresh(kPlayer);
            break;
        case Topic::Position: refresh(kPosition); break;
        case Topic::Playlists: refresh(kPlaylists); break;
        case Topic::Queue: refresh(kQueue); break;
        }
    });
}

void PlayerLink::stop() {
    if (!player_) return;
    save(*player_);
    player_->saveEvery.cancel();
    player_->changed.disconnect();
    player_->happened.disconnect();
    retired_.push_back(std::move(player_));
    sweep_ = loop_.after(0, [this] { retired_.clear(); });
    refreshAll();
}

void PlayerLink::save(Player& player) {
    player.saveSoon.cancel();
    if (stateFile_.empty() || player.customerId.empty()) return;
    std::optional<playback::PlayingState> state = player.engine->playingState();
    if (!state) return;  // nothing plays yet: an earlier state stays for the next start
    state->customerId = player.customerId;
    state->savedAtMs = std::chrono::duration_cast<std::chrono::milliseconds>(loop_.clock().wallNow().time_since_epoch()).count();
    playback::writePlayingState(stateFile_, *state);
}

void PlayerLink::saveSoon(Player& player) {
    if (!player.saveSoon.active()) player.saveSoon = loop_.after(kSaveSoonMs, [this, &player] { save(player); });
}

void PlayerLink::keepSaving(Player& player) {
    if (!player.engine->soundExpected())
        player.saveEvery.cancel();
    else if (!player.saveEvery.active())
        player.saveEvery = loop_.every(kSaveEveryMs, [this, &player] { save(player); });
}

void PlayerLink::refresh(TopicIndex topic) {
    if (topic == kPosition && !positionShown_) return;
    const playback::PlayerEngine* e = engine();
    Json state;
    switch (topic) {
    case kPlayer: state = playerState(e); break;
    case kPosition: state = positionState(e); break;
    case kPlaylists: state = playlistsState(e); break;
    case kQueue: state = queueState(e); break;
    case kTopics: return;
    }
    if (state == last_[topic]) return;
    last_[topic] = std::move(state);
    push_(kTopicNames[topic], last_[topic]);
}

void PlayerLink::refreshAll() {
    for (int t = 0; t < kTopics; ++t) refresh(static_cast<TopicIndex>(t));
}

// One sync: the preferences, then what the engine fetches (failed downloads,
// a rotation built from the saved load).
Task<SyncLoop::Reach> PlayerLink::sync(Player& player) {
    using service::SyncOutcome;
    using Reach = SyncLoop::Reach;
    const SyncOutcome outcome = co_await session_.refreshPreferences();
    // The session may have ended this engine meanwhile (a refused token): its
    // loop goes with it.
    if (player_.get() != &player) co_return Reach::Reached;
    bool reached = outcome != SyncOutcome::Unreachable;
    if (reached && outcome != SyncOutcome::Refused) {
        reached = co_await player.engine->resync();
        if (player_.get() != &player) co_return Reach::Reached;
    }
    session_.setOffline(!reached);
    co_return reached ? Reach::Reached : Reach::Unreachable;
}

Task<void> PlayerLink::announce(std::string text) {
    if (!player_) throw std::runtime_error(kCallingFailed);
    Player& player = *player_;
    auto start = [&player, text = std::move(text)](Resolver<void> done) -> std::function<void()> {
        player.announcements.spawn(runAnnouncement(player.callings, text, std::move(done)));
        return {};
    };
    co_await Async<void>(loop_, std::move(start));
}

} // namespace lumora::bridge
