/*
 * Keeps one SDL playback device open for the engine, on the chosen output when it is listed and on
 * the system's default otherwise. The device thread calls callback, which renders the mix and
 * counts calls. A watchdog thread does all later opening and closing: it retries failed opens,
 * closes the device after a spell unused, reopens it when it is lost or its calls stop, and moves
 * it when the choice changes. Public methods only change the state under mutex_ (inUse_, chosen_,
 * move_, stopping_) and notify changed_; watch acts on them.
 */
#include "audio/sdl_output.hpp"
#include "audio/audio_error.hpp"
#include "base/logger.hpp"
#include "base/thread_name.hpp"

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <type_traits>
#include <utility>

namespace lumora::audio {
namespace {
constexpr const char* kScope = "audio";
constexpr Uint16 kBufferFrames = 1024;
// The header keeps SDL's types out of its users' sight.
static_assert(std::is_same_v<SDL_AudioDeviceID, std::uint32_t> && std::is_same_v<Uint8, std::uint8_t>);
// SDL's start turns SIGINT and SIGTERM into a quit event that nobody here reads,
// which left the window's program deaf to a session's logout and to kill.
void keepSignalsToTheProgram() { SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1"); }
} // namespace

SdlOutput::SdlOutput(AudioEngine& engine, bool inUse, std::string chosen, std::unique_ptr<OutputDevices> devices,
                     MissingChanged missingChanged)
    : engine_(engine),
      inUse_(inUse),
      devices_(std::move(devices)),
      chosen_(std::move(chosen)),
      missingChanged_(std::move(missingChanged)) {
    // The hint is set before the subsystem starts, since SDL installs its handlers at start.
    keepSignalsToTheProgram();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) throw AudioError(std::string("SDL audio: ") + SDL_GetError());
    {
        std::lock_guard lock(mutex_);
        // This runs before the watchdog exists, so the watchdog's first pass sees either an open
        // device or the missing flag already set.
        if (inUse)
            openDevice();
        else
            setMissing(!chosenPresent());  // said at start, though nothing sounds yet
    }
    watchdog_ = std::thread([this] {
        nameThisThread("lumora-device");
        watch();
    });
}

// stopping_ is set under the lock and notified, so the watchdog wakes from either of its waits. It
// is joined before the device closes, so it cannot reopen the device afterwards.
SdlOutput::~SdlOutput() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    watchdog_.join();
    {
        std::lock_guard lock(mutex_);
        closeDevice();
    }
    // What the device went through, for measurements of the whole program.
    const Mixer::Stats stats = engine_.stats();
    log::info(kScope, "sound device closed",
              nlohmann::json{{"underruns", stats.underruns},
                             {"lowestHeadroomMs", stats.lowestHeadroomFrames * 1000 / std::uint64_t(engine_.rate())},
                             {"renderedFrames", stats.renderedFrames}});
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    SDL_TLSCleanup();  // SDL keeps its error text per thread, and this thread may end
}

// The same value returns early, so a repeated "not in use" does not restart the idle timer that
// watch measures from idleSince_.
void SdlOutput::setInUse(bool inUse) {
    {
        std::lock_guard lock(mutex_);
        if (inUse == inUse_) return;
        inUse_ = inUse;
        if (!inUse) idleSince_ = std::chrono::steady_clock::now();
    }
    changed_.notify_all();
}

// Only asks for a move while an open device plays on the default because the choice was missing.
// watch moves it only if the chosen name is listed by then.
void SdlOutput::trackChanged() {
    {
        std::lock_guard lock(mutex_);
        if (!missing_ || device_ == 0 || move_ != Move::None) return;
        move_ = Move::BackToChosen;
    }
    changed_.notify_all();
}

std::vector<std::string> SdlOutput::outputs() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names = devices_->names();
    // A closed device opens on the chosen output if it is listed.
    if (device_ == 0) setMissing(!chosen_.empty() && std::ranges::find(names, chosen_) == names.end());
    return names;
}

// With an open device, Reopen forces a move even to "" (the default). With none, the next open
// picks up chosen_.
void SdlOutput::choose(const std::string& name) {
    {
        std::lock_guard lock(mutex_);
        if (name == chosen_) return;
        chosen_ = name;
        setMissing(!chosenPresent());
        if (device_ == 0) return;  // opens on it when put in use
        move_ = Move::Reopen;
    }
    changed_.notify_all();
}

bool SdlOutput::chosenMissing() const {
    std::lock_guard lock(mutex_);
    return missing_;
}

bool SdlOutput::isOpen() const {
    std::lock_guard lock(mutex_);
    return device_ != 0;
}

// SDL's audio is started only for this query. 48000 is the answer when SDL cannot start or reports
// no rate.
int SdlOutput::preferredRate() {
    int rate = 48000;
    keepSignalsToTheProgram();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return rate;
    SDL_AudioSpec device{};
    if (SDL_GetDefaultAudioInfo(nullptr, &device, 0) == 0 && device.freq > 0) rate = device.freq;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    SDL_TLSCleanup();
    return rate;
}

// Runs on the device's thread without taking mutex_. 8192 bytes are 8192 / 8 = 1024 stereo frames.
// The count grows only after a render returns, which is what watch takes as progress.
void SdlOutput::callback(void* self, std::uint8_t* stream, int bytes) {
    auto* output = static_cast<SdlOutput*>(self);
    output->engine_.render(reinterpret_cast<float*>(stream), static_cast<std::size_t>(bytes) / (2 * sizeof(float)));
    output->callbacks_.fetch_add(1, std::memory_order_relaxed);
}

// An empty choice (the default) is always present. The list is read afresh on each call, and every
// caller holds mutex_.
bool SdlOutput::chosenPresent() {
    if (chosen_.empty()) return true;
    const std::vector<std::string> names = devices_->names();
    return std::ranges::find(names, chosen_) != names.end();
}

// std::exchange hands back the old flag, so only a real change warns or calls missingChanged_.
// That callback runs with mutex_ held by every caller here.
void SdlOutput::setMissing(bool missing) {
    if (missing == std::exchange(missing_, missing)) return;
    if (missing) log::warn(kScope, "The chosen sound output is not available; playing through the default output", chosen_);
    if (missingChanged_) missingChanged_();
}

bool SdlOutput::openDevice() {
    const DeviceFormat format{.rate = engine_.rate(), .frames = kBufferFrames, .callback = &SdlOutput::callback, .userdata = this};
    std::string error;
    // Opening by name may fail though the name is listed (the output is being
    // unplugged): the default output plays then, as for one not listed.
    if (!chosen_.empty() && chosenPresent()) device_ = devices_->open(chosen_, format, error);
    const bool onChosen = device_ != 0;
    setMissing(!chosen_.empty() && !onChosen);
    // Falls back to the default after the chosen output is unlisted or fails to open.
    if (device_ == 0) device_ = devices_->open("", format, error);
    if (device_ == 0) {
        // While opens keep failing every kRetryMs, only the first failure is logged, until an open
        // succeeds.
        if (!failureLogged_) log::warn(kScope, "cannot open the sound device; trying again", error);
        failureLogged_ = true;
        return false;
    }
    failureLogged_ = false;
    opens_.fetch_add(1, std::memory_order_relaxed);
    log::info(kScope, "sound device open",
              nlohmann::json{{"driver", SDL_GetCurrentAudioDriver()}, {"output", onChosen ? chosen_ : std::string()}});
    return true;
}

void SdlOutput::closeDevice() {
    if (device_ != 0) devices_->close(device_);
    device_ = 0;
}

// Holds mutex_ except inside its waits. lastProgress and lastCallbacks track whether the device is
// still calling back.
void SdlOutput::watch() {
    using Clock = std::chrono::steady_clock;
    std::uint64_t lastCallbacks = callbacks_.load(std::memory_order_relaxed);
    auto lastProgress = Clock::now();
    auto lastAttempt = Clock::now();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = Clock::now();
        // With no device and no use, it waits without a timeout, so a closed output costs nothing.
        if (device_ == 0 && !inUse_) {
            // Nothing to play and nothing to watch: asleep until that changes.
            changed_.wait(lock, [this] { return stopping_ || inUse_; });
            // An epoch time point makes now - lastAttempt exceed kRetryMs, so the next pass opens
            // at once.
            lastAttempt = {};  // put in use: opened at once
            continue;
        }
        // The exchange clears move_ even when no device is open, which then opens on chosen_ by
        // itself. BackToChosen moves only when the chosen name is listed again, so a still-missing
        // output stays on the default.
        if (const Move move = std::exchange(move_, Move::None); device_ != 0 && move != Move::None) {
            // Chosen in the settings, or back again at a track change.
            if (move == Move::Reopen || chosenPresent()) {
                log::info(kScope, "moving the music to the chosen sound output", chosen_);
                closeDevice();
                lastAttempt = now;
                // A fresh device gets a full kStallMs to make its first call before it counts as
                // stalled.
                if (openDevice()) lastProgress = now;
                continue;
            }
        }
        if (device_ == 0) {
            // Failed opens are retried no more often than every kRetryMs.
            if (now - lastAttempt >= std::chrono::milliseconds(kRetryMs)) {
                lastAttempt = now;
                if (openDevice()) lastProgress = now;
            }
        } else if (!inUse_) {
            // An unused device closes after kIdleCloseMs. The continue then reaches the untimed
            // wait above.
            if (now - idleSince_ >= std::chrono::milliseconds(kIdleCloseMs)) {
                closeDevice();
                continue;
            }
        } else {
            if (const std::uint64_t calls = callbacks_.load(std::memory_order_relaxed); calls != lastCallbacks) {
                lastCallbacks = calls;
                lastProgress = now;
            }
            const bool lost = devices_->lost(device_);
            // Stalled means the call count has not moved for over kStallMs while the device is in
            // use.
            const bool stalled = now - lastProgress > std::chrono::milliseconds(kStallMs);
            if (lost || stalled) {
                log::warn(kScope, lost ? "the sound device is gone; reopening it" : "the sound device stopped calling back; reopening it");
                closeDevice();
                lastAttempt = now;
                if (openDevice()) lastProgress = now;
            }
        }
        // Wakes early when a public method notifies, and otherwise every kWatchMs to check the
        // device.
        changed_.wait_for(lock, std::chrono::milliseconds(kWatchMs));
    }
    // Frees SDL's per-thread state before this thread ends.
    SDL_TLSCleanup();
}

namespace {

// Talks to SDL's playback outputs (capture flag 0). Names that SDL returns as null are skipped.
class SdlDevices final : public OutputDevices {
public:
    std::vector<std::string> names() override {
        std::vector<std::string> names;
        const int count = SDL_GetNumAudioDevices(0);
        for (int i = 0; i < count; ++i)
            if (const char* name = SDL_GetAudioDeviceName(i, 0)) names.emplace_back(name);
        return names;
    }
    std::uint32_t open(const std::string& name, const DeviceFormat& format, std::string& error) override {
        SDL_AudioSpec want{};
        want.freq = format.rate;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        // The frame count is narrowed to Uint16; 1024 fits.
        want.samples = static_cast<Uint16>(format.frames);
        want.callback = format.callback;
        want.userdata = format.userdata;
        SDL_AudioSpec have{};
        // Passing 0 for allowed changes makes SDL convert to the wanted format, so have is not
        // consulted.
        const SDL_AudioDeviceID device = SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 0, &want, &have, 0);
        if (device == 0) {
            error = SDL_GetError();
            return 0;
        }
        // Devices open paused; unpausing starts the callbacks.
        SDL_PauseAudioDevice(device, 0);
        return device;
    }
    // SDL reports a device that was unplugged or failed as stopped.
    bool lost(std::uint32_t device) override { return SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_STOPPED; }
    void close(std::uint32_t device) override { SDL_CloseAudioDevice(device); }  // waits for a callback in progress
};

} // namespace

std::unique_ptr<OutputDevices> sdlOutputDevices() { return std::make_unique<SdlDevices>(); }

} // namespace lumora::audio
