/*
 * Turns the session's signals and the player link's topic states into pushed messages, and
 * registers the session, view and settings calls in the action table. Each push is one JSON text
 * {"topic","state"} sent to every attached sink. A snapshot gathers the same states for a view
 * that starts or reconnects. The settings calls are added only when settings were given, and they
 * consult the output choice only when it was given too. outputNames_ is the list that setOutput
 * checks names against.
 */
#include "bridge/view_bridge.hpp"

#include "base/logger.hpp"

#include <algorithm>
#include <stdexcept>

namespace lumora::bridge {

// player_ gets this action table and this bridge's push, so the player's calls and topics travel
// through the same table and sinks as the session's.
ViewBridge::ViewBridge(EventLoop& loop, service::Session& session, playback::PlayerBackend& backend,
                       PlayerLink::EngineFactory makeEngine, std::filesystem::path playingStateFile,
                       std::int64_t syncIntervalMs, settings::Settings* settings, audio::OutputChoice* outputs)
    : session_(session),
      settings_(settings),
      outputs_(outputs),
      player_(loop, session, backend, std::move(makeEngine), actions_,
              [this](const std::string& topic, const Json& state) { push(topic, state); },
              std::move(playingStateFile), syncIntervalMs) {
    // The connections are held as members so that each callback stays connected while the bridge
    // lives. A session change always pushes its whole state.
    sessionChanged_ = session_.changed().connect([this] { push("session", sessionState(session_.state())); });
    navigate_ = session_.navigate().connect([this](const std::string& path) { push("navigate", {{"path", path}}); });
    // A reload always sends the views to "/".
    reload_ = session_.reload().connect([this] { push("reload", {{"path", "/"}}); });

    actions_.add("view.ready", {}, [this](const Json&) -> Task<Json> {
        // A page that starts needs a fresh login, unless the login was kept.
        session_.startPage();
        // The reply to view.ready is the full snapshot, so the page needs no separate fetch of
        // each topic.
        co_return snapshot();
    });
    // The same states without a page start's effects, for a view that reconnects.
    actions_.add("view.snapshot", {}, [this](const Json&) -> Task<Json> { co_return snapshot(); });
    actions_.add("session.login",
                 {{"email", ArgType::String}, {"password", ArgType::String}, {"keep", ArgType::Boolean, ArgUse::Optional}},
                 [this](const Json& args) -> Task<Json> {
                     std::string email = args["email"].get<std::string>();
                     std::string password = args["password"].get<std::string>();
                     // keep defaults to false when it is omitted, since the table marks it
                     // optional.
                     const bool keep = args.value("keep", false);
                     co_return co_await session_.login(std::move(email), std::move(password), keep);
                 });
    actions_.add("session.logout", {}, [this](const Json&) -> Task<Json> {
        session_.logout();
        co_return nullptr;
    });
    // Without settings, the settings calls are not added at all.
    if (settings_) addSettingsCalls();
}

void ViewBridge::addSettingsCalls() {
    actions_.add("settings.setAutostart", {{"on", ArgType::Boolean}}, [this](const Json& args) -> Task<Json> {
        const bool on = args["on"].get<bool>();
        try {
            settings_->setAutostart(on);
        } catch (const std::exception& e) {
            log::warn("settings", on ? "Could not make the player start with the session"
                                     : "Could not stop the player starting with the session",
                      e.what());
            // The system's message goes only to the log and the view gets a fixed text. No
            // settings push follows a failure, so the view keeps its last state.
            throw std::runtime_error("Não foi possível alterar o início com o computador");
        }
        push("settings", settingsState());
        co_return nullptr;
    });
    // The entry may have been changed by hand since it was last read, and
    // outputs plugged in or out.
    actions_.add("settings.refresh", {}, [this](const Json&) -> Task<Json> {
        // Comparing before and after means a refresh that changes nothing pushes nothing.
        const Json before = settingsState();
        settings_->refresh();
        if (outputs_) outputNames_ = outputs_->outputs();
        if (const Json now = settingsState(); now != before) push("settings", now);
        co_return nullptr;
    });
    actions_.add("settings.setOutput", {{"name", ArgType::String}}, [this](const Json& args) -> Task<Json> {
        const std::string name = args["name"].get<std::string>();
        if (outputs_) outputNames_ = outputs_->outputs();
        // Only what the dialog offers: the default, the outputs listed, and the choice as it stands.
        if (!name.empty() && name != settings_->values().output && std::ranges::find(outputNames_, name) == outputNames_.end())
            throw std::runtime_error("Esta saída de som não está disponível");
        settings_->setOutput(name);
        // The name is saved in the settings before the output choice switches to it.
        if (outputs_) outputs_->choose(name);
        push("settings", settingsState());
        co_return nullptr;
    });
    // An initial list means settingsState and setOutput have names before the dialog first
    // refreshes.
    if (outputs_) outputNames_ = outputs_->outputs();
}

void ViewBridge::outputChanged() {
    // Nothing is pushed without settings, because settingsState reads them.
    if (settings_) push("settings", settingsState());
}

Json ViewBridge::settingsState() const {
    return {{"autostart", settings_->values().autostart},
            {"output", settings_->values().output},
            {"outputs", outputNames_},
            {"outputMissing", outputs_ && outputs_->chosenMissing()}};
}

int ViewBridge::attach(PushSink sink) {
    views_.emplace(nextView_, std::move(sink));
    // Ids start at 1 and grow with each attach, so none is reused; the value returned is the one
    // before the increment.
    return nextView_++;
}

void ViewBridge::detach(int id) { views_.erase(id); }

void ViewBridge::setWindowVisible(bool visible) {
    // A call with an unchanged value pushes nothing and leaves the position pushing as it was.
    if (visible == windowVisible_) return;
    windowVisible_ = visible;
    push("window", {{"visible", visible}});
    player_.showPosition(visible);
}

Json ViewBridge::snapshot() const {
    Json snapshot = {{"session", sessionState(session_.state())}, {"window", {{"visible", windowVisible_}}}};
    if (settings_) snapshot["settings"] = settingsState();
    // The player link adds its own topics to the same object.
    player_.addSnapshot(snapshot);
    return snapshot;
}

Json ViewBridge::sessionState(const service::SessionState& s) {
    Json customer = nullptr;
    // The customer stays null when the session has none.
    if (s.customer) customer = {{"id", s.customer->id}, {"name", s.customer->name}, {"logo", s.customer->logo}};
    return {{"isAuthenticated", s.isAuthenticated()},
            {"loading", s.loading},
            {"error", s.error ? Json(*s.error) : Json(nullptr)},
            {"customer", customer},
            {"hasPreferences", s.preferences.has_value()},
            {"offline", s.offline}};
}

void ViewBridge::push(const std::string& topic, const Json& state) {
    // The text is compact and not forced to ASCII, and the replace handler substitutes invalid
    // UTF-8 in a state instead of letting dump throw.
    const std::string message = Json{{"topic", topic}, {"state", state}}.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Because the loop runs over a copy, a view attached during this push misses it, and one
    // detached during it may still receive it.
    auto views = views_;  // a sink may detach while we go
    for (auto& [id, sink] : views) sink(message);
}

} // namespace lumora::bridge
