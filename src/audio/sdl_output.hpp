// The sound device, through SDL2. SDL_AUDIODRIVER picks the driver; "dummy" and
// "disk" (which writes to SDL_DISKAUDIOFILE) serve machines without a sound card.
// The device is opened as stereo float at the engine's rate; SDL converts if the
// hardware wants something else. A watchdog thread reopens the device when it
// fails, disappears or stops calling back, and keeps trying while it cannot be
// opened, so playback goes on by itself once a device is there again.
#pragma once

#include "audio/audio_engine.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace lumora::audio {

class SdlOutput {
public:
    static constexpr int kWatchMs = 250;     // how often the watchdog looks
    static constexpr int kStallMs = 2000;    // no callback for this long counts as a failure
    static constexpr int kRetryMs = 1000;    // between attempts to open

    // Throws AudioError when SDL's audio cannot start at all (no such driver).
    explicit SdlOutput(AudioEngine& engine);
    ~SdlOutput();
    SdlOutput(const SdlOutput&) = delete;
    SdlOutput& operator=(const SdlOutput&) = delete;

    bool isOpen() const;
    // How many times the device has been opened (the first time included).
    int opens() const noexcept { return opens_.load(std::memory_order_relaxed); }

    // The default device's own rate, to build the engine with; 48000 when unknown.
    static int preferredRate();

private:
    static void callback(void* self, std::uint8_t* stream, int bytes);
    bool openDevice();   // with mutex_ held
    void closeDevice();  // with mutex_ held
    void watch();

    AudioEngine& engine_;
    std::atomic<std::uint64_t> callbacks_{0};
    std::atomic<int> opens_{0};
    mutable std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;           // guarded by mutex_
    std::uint32_t device_ = 0;        // SDL's device id, guarded by mutex_
    bool failureLogged_ = false;      // guarded by mutex_
    std::thread watchdog_;
};

} // namespace lumora::audio
