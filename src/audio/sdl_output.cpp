#include "audio/sdl_output.hpp"
#include "audio/audio_error.hpp"
#include "base/logger.hpp"
#include "base/thread_name.hpp"

#include <SDL2/SDL.h>

#include <chrono>
#include <string>
#include <type_traits>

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

SdlOutput::SdlOutput(AudioEngine& engine, bool inUse) : engine_(engine), inUse_(inUse) {
    keepSignalsToTheProgram();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) throw AudioError(std::string("SDL audio: ") + SDL_GetError());
    if (inUse) {
        std::lock_guard lock(mutex_);
        openDevice();
    }
    watchdog_ = std::thread([this] {
        nameThisThread("lumora-device");
        watch();
    });
}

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

void SdlOutput::setInUse(bool inUse) {
    {
        std::lock_guard lock(mutex_);
        if (inUse == inUse_) return;
        inUse_ = inUse;
        if (!inUse) idleSince_ = std::chrono::steady_clock::now();
    }
    changed_.notify_all();
}

bool SdlOutput::isOpen() const {
    std::lock_guard lock(mutex_);
    return device_ != 0;
}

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

void SdlOutput::callback(void* self, std::uint8_t* stream, int bytes) {
    auto* output = static_cast<SdlOutput*>(self);
    output->engine_.render(reinterpret_cast<float*>(stream), static_cast<std::size_t>(bytes) / (2 * sizeof(float)));
    output->callbacks_.fetch_add(1, std::memory_order_relaxed);
}

bool SdlOutput::openDevice() {
    SDL_AudioSpec want{};
    want.freq = engine_.rate();
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = kBufferFrames;
    want.callback = &SdlOutput::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
        if (!failureLogged_) log::warn(kScope, "cannot open the sound device; trying again", std::string(SDL_GetError()));
        failureLogged_ = true;
        return false;
    }
    failureLogged_ = false;
    opens_.fetch_add(1, std::memory_order_relaxed);
    log::info(kScope, "sound device open", std::string(SDL_GetCurrentAudioDriver()));
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void SdlOutput::closeDevice() {
    if (device_ != 0) SDL_CloseAudioDevice(device_);  // waits for a callback in progress
    device_ = 0;
}

void SdlOutput::watch() {
    using Clock = std::chrono::steady_clock;
    std::uint64_t lastCallbacks = callbacks_.load(std::memory_order_relaxed);
    auto lastProgress = Clock::now();
    auto lastAttempt = Clock::now();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = Clock::now();
        if (device_ == 0 && !inUse_) {
            // Nothing to play and nothing to watch: asleep until that changes.
            changed_.wait(lock, [this] { return stopping_ || inUse_; });
            lastAttempt = {};  // put in use: opened at once
            continue;
        }
        if (device_ == 0) {
            if (now - lastAttempt >= std::chrono::milliseconds(kRetryMs)) {
                lastAttempt = now;
                if (openDevice()) lastProgress = now;
            }
        } else if (!inUse_) {
            if (now - idleSince_ >= std::chrono::milliseconds(kIdleCloseMs)) {
                closeDevice();
                continue;
            }
        } else {
            if (const std::uint64_t calls = callbacks_.load(std::memory_order_relaxed); calls != lastCallbacks) {
                lastCallbacks = calls;
                lastProgress = now;
            }
            const bool lost = SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
            const bool stalled = now - lastProgress > std::chrono::milliseconds(kStallMs);
            if (lost || stalled) {
                log::warn(kScope, lost ? "the sound device is gone; reopening it" : "the sound device stopped calling back; reopening it");
                closeDevice();
                lastAttempt = now;
                if (openDevice()) lastProgress = now;
            }
        }
        changed_.wait_for(lock, std::chrono::milliseconds(kWatchMs));
    }
    SDL_TLSCleanup();
}

} // namespace lumora::audio
