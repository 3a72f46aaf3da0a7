#include "shell/core.hpp"

#include "audio/audio_engine.hpp"
#include "audio/audio_error.hpp"
#include "audio/sdl_output.hpp"
#include "base/event_loop.hpp"
#include "base/autostart.hpp"
#include "base/logger.hpp"
#include "base/sleep_inhibitor.hpp"
#include "bridge/view_bridge.hpp"
#include "host/app_data_dir.hpp"
#include "playback/loudness_trims.hpp"
#include "playback/mixer_deck.hpp"
#include "playback/play_log.hpp"
#include "playback/player_backend.hpp"
#include "playback/player_engine.hpp"
#include "service/session_stack.hpp"
#include "settings/settings.hpp"
#include "base/thread_name.hpp"

#include <utility>

namespace lumora::shell {
namespace {

Task<void> answerCall(bridge::ViewBridge& bridge, std::string request, Core::Reply reply) {
    reply(co_await bridge.answer(std::move(request)));
}

} // namespace

struct Core::Objects {
    RunLoop loop;
    // Everything below is created and destroyed on the logic thread.
    std::unique_ptr<service::SessionStack> services;
    std::unique_ptr<audio::AudioEngine> audio;
    std::unique_ptr<audio::SdlOutput> output;
    std::unique_ptr<playback::LoudnessTrims> trims;
    std::unique_ptr<playback::ServiceBackend> backend;
    std::unique_ptr<playback::PlayLog> playLog;  // none when there is no application-data directory
    std::unique_ptr<settings::Settings> keptSettings;
    std::unique_ptr<bridge::ViewBridge> bridge;
    Signal<const playback::PlayerEngine::Happening&>::Connection trackChanges;  // of the engine that lives
    std::unique_ptr<SleepInhibitor> inhibitor;
    bool soundTold = false;  // whether music was meant to sound at the last push
    std::unique_ptr<TaskScope> calls;

    void build(const Options& options) {
        services = std::make_unique<service::SessionStack>(loop, options.apiUrl, 4);
        audio = std::make_unique<audio::AudioEngine>(loop, audio::SdlOutput::preferredRate());
        std::filesystem::path settingsFile;  // none without an application-data directory: nothing kept
        try {
            settingsFile = settings::settingsFile();
        } catch (const std::exception& e) {
            log::error("settings", "no settings file", std::string(e.what()));
        }
        keptSettings = std::make_unique<settings::Settings>(settingsFile, settings::playerAutostart(), runningProgram());
        try {
            // In use once something is meant to sound (followSound, below);
            // through the output chosen in the settings.
            output = std::make_unique<audio::SdlOutput>(*audio, /*inUse=*/false, keptSettings->values().output,
                                                        audio::sdlOutputDevices(), [this] {
                                                            loop.post([this] {
                                                                if (bridge) bridge->outputChanged();
                                                            });
                                                        });
        } catch (const audio::AudioError& e) {
            // Everything else still works; nothing is heard and playback stands still.
            log::error("audio", "no sound output", std::string(e.what()));
        }
        // Measuring shares the pool with the host's file commands, one file at a time.
        trims = std::make_unique<playback::LoudnessTrims>(loop, services->pool);
        backend = std::make_unique<playback::ServiceBackend>(services->api, services->host, trims.get());
        try {
            playLog = std::make_unique<playback::PlayLog>(host::applicationDataDir() / "logs");
            playLog->removeOldFiles(loop.clock().wallNow());
        } catch (const std::exception& e) {
            log::error("playLog", "no play log", std::string(e.what()));
        }
        auto makeDeck = [this] { return std::make_unique<playback::MixerDeck>(*audio, trims.get()); };
        auto makeEngine = [this, makeDeck] {
            auto engine = std::make_unique<playback::PlayerEngine>(loop, *backend, makeDeck, playback::freshRandom(),
                                                                   playLog.get(), playback::SilenceWatchdog::probeOf(*audio));
            // A chosen output that came back takes the music at a track change.
            trackChanges = engine->happenings().connect([this](const playback::PlayerEngine::Happening& h) {
                if (h.type == playback::PlayerEngine::Happening::Type::Track && output) output->trackChanged();
            });
            return engine;
        };
        std::filesystem::path playingState;  // none without an application-data directory
        try {
            playingState = host::applicationDataDir() / "player-state.json";
        } catch (const std::exception& e) {
            log::error("playingState", "no playing state", std::string(e.what()));
        }
        bridge = std::make_unique<bridge::ViewBridge>(loop, services->session, *backend, makeEngine, playingState,
                                                      options.syncIntervalSeconds * 1000, keptSettings.get(), output.get());
        // The computer stays awake, and the sound device open, while music is
        // meant to sound: every change of the player (logout included) reaches
        // the views as a push.
        inhibitor = std::make_unique<SleepInhibitor>("lumora-music", "Tocando música");
        bridge->attach([this](const std::string&) { followSound(); });
        // A kept login plays at once, before any view (there may never be one).
        services->session.resumeKept();
        calls = std::make_unique<TaskScope>();
        calls->spawn(services->host.removeStalePartialFiles());  // what a stopped run left half-downloaded
    }
    void followSound() {
        const playback::PlayerEngine* engine = bridge->engine();
        const bool sounding = engine && (engine->soundExpected() || engine->isPlayingEvent());
        if (sounding == std::exchange(soundTold, sounding)) return;
        inhibitor->hold(sounding);
        if (output) output->setInUse(sounding);
    }
    void tearDown() {
        calls.reset();  // unfinished calls go first: they hold references to the rest
        bridge.reset();  // the engine and its decks' voices, before the audio engine
        inhibitor.reset();  // releases the hold
        playLog.reset();  // after the engine, which writes the items it ends
        keptSettings.reset();  // after the bridge, which uses them
        backend.reset();
        trims.reset();  // a measure still on the pool is dropped when it arrives
        output.reset();  // the device stops pulling from the engine before it goes
        audio.reset();
        services.reset();
    }
};

// Runs f on the logic thread and waits for its result.
template <class F> auto Core::onLogic(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    objects_->loop.post([&task] { task(); });
    return result.get();
}

Core::Core(Options options) : objects_(std::make_unique<Objects>()) {
    thread_ = std::thread([this] {
        nameThisThread("lumora-logic");
        objects_->loop.run();
    });
    try {
        onLogic([&] { objects_->build(options); });
    } catch (...) {
        stop();  // what was built goes, and the thread with it, before the failure goes on
        throw;
    }
}

Core::~Core() { stop(); }

void Core::stop() {
    onLogic([this] { objects_->tearDown(); });
    objects_->loop.quit();
    thread_.join();
}

Executor& Core::loop() { return objects_->loop; }

void Core::call(std::string request, Reply reply) {
    objects_->loop.post([this, request = std::move(request), reply = std::move(reply)]() mutable {
        objects_->calls->spawn(answerCall(*objects_->bridge, std::move(request), std::move(reply)));
    });
}

int Core::attach(PushSink sink) {
    return onLogic([&] { return objects_->bridge->attach(std::move(sink)); });
}

void Core::detach(int view) {
    objects_->loop.post([this, view] {
        if (objects_->bridge) objects_->bridge->detach(view);
    });
}

void Core::setWindowVisible(bool visible) {
    objects_->loop.post([this, visible] {
        if (objects_->bridge) objects_->bridge->setWindowVisible(visible);
    });
}

void Core::addWindowCalls(WindowCalls calls) {
    using bridge::ArgType;
    onLogic([&] {
        auto& actions = objects_->bridge->actions();
        actions.add("window.setMinSize", {{"width", ArgType::Number}, {"height", ArgType::Number}}, std::move(calls.setMinSize));
        actions.add("window.setSize", {{"width", ArgType::Number}, {"height", ArgType::Number}}, std::move(calls.setSize));
        actions.add("window.setResizable", {{"resizable", ArgType::Boolean}}, std::move(calls.setResizable));
        actions.add("window.center", {}, std::move(calls.center));
    });
}

} // namespace lumora::shell
