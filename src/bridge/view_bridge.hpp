// The core's side of the views: the action table with the session's and the
// player's calls, and the topics pushed to every attached view. Lives on the
// logic thread; the transports (desktop window, serve mode) hand it request
// texts and give it a function through which pushes reach their view.
#pragma once

#include "audio/output_choice.hpp"
#include "bridge/action_table.hpp"
#include "bridge/player_link.hpp"
#include "service/session.hpp"
#include "settings/settings.hpp"

#include <functional>
#include <map>
#include <memory>

namespace lumora::bridge {

class ViewBridge {
public:
    // Receives each push as JSON text; called on the logic thread, so a
    // transport posts it on to its own thread.
    using PushSink = std::function<void(const std::string& message)>;

    // `makeEngine` makes the player engine whenever a session with preferences
    // begins, which is synced with the service every `syncIntervalMs`;
    // `backend` serves the callings. The engine's playing state is kept in
    // `playingStateFile`, if given. With `settings`, the views see and change
    // them (the `settings` topic and calls); with `outputs` too, they list the
    // sound outputs and choose one, kept by name in the settings.
    ViewBridge(EventLoop& loop, service::Session& session, playback::PlayerBackend& backend,
               PlayerLink::EngineFactory makeEngine, std::filesystem::path playingStateFile = {},
               std::int64_t syncIntervalMs = SyncLoop::kDefaultIntervalMs, settings::Settings* settings = nullptr,
               audio::OutputChoice* outputs = nullptr);

    ActionTable& actions() { return actions_; }
    Task<std::string> answer(std::string requestText) { return actions_.answer(std::move(requestText)); }

    // Returns an id for detach(); the view gets every push from now on.
    int attach(PushSink sink);
    void detach(int id);

    // Whether the window that shows the views can be seen (not minimised,
    // withdrawn or covered); always so without a window. Pushed as the topic
    // `window`, so that a hidden view draws nothing; meanwhile the position is
    // not pushed, and the moment it shows again the current one is.
    void setWindowVisible(bool visible);

    // The session topic's state: everything a screen needs, never the token.
    static Json sessionState(const service::SessionState& s);
    // The sound output found the chosen one missing, or there again.
    void outputChanged();

    // The engine while the session lasts, else null.
    const playback::PlayerEngine* engine() const { return player_.engine(); }

private:
    // Every state topic's current state: {"session", "window", "player", "position", "playlists", "queue"},
    // and "settings" when there are settings.
    Json snapshot() const;
    void push(const std::string& topic, const Json& state);
    void addSettingsCalls();
    Json settingsState() const;

    service::Session& session_;
    settings::Settings* settings_;
    audio::OutputChoice* outputs_;
    std::vector<std::string> outputNames_;  // as last listed: at start and when the dialog opens
    ActionTable actions_;
    std::map<int, PushSink> views_;
    int nextView_ = 1;
    bool windowVisible_ = true;
    Signal<>::Connection sessionChanged_;
    Signal<const std::string&>::Connection navigate_;
    Signal<>::Connection reload_;
    PlayerLink player_;  // last: built on the action table, and its engine goes first
};

} // namespace lumora::bridge
