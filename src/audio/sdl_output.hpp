// The sound device, through SDL2. SDL_AUDIODRIVER picks the driver; "dummy" and
// "disk" (which writes to SDL_DISKAUDIOFILE) serve machines without a sound card.
// The device is opened as stereo float at the engine's rate; SDL converts if the
// hardware wants something else. A watchdog thread reopens the device when it
// fails, disappears or stops calling back, and keeps trying while it cannot be
// opened, so playback goes on by itself once a device is there again.
// While nothing is meant to sound the device is closed, so that neither SDL's
// thread nor the watchdog wakes the machine; it opens again the moment
// something is (the mixer's fades make that start without a click).
// It plays through the output chosen by name. When that output is missing (at
// start, or unplugged while playing) the system's default output plays
// instead; the chosen one is looked for again at each track change (not
// before, so the music never jumps mid-track) and the music moves back to it.
#pragma once

#include "audio/audio_engine.hpp"
#include "audio/output_choice.hpp"
#include "audio/output_devices.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace lumora::audio {

class SdlOutput : public OutputChoice {
public:
    // Told on any thread when chosenMissing() changed.
    using MissingChanged = std::function<void()>;

    static constexpr int kWatchMs = 250;     // how often the watchdog looks
    static constexpr int kStallMs = 2000;    // no callback for this long counts as a failure
    static constexpr int kRetryMs = 1000;    // between attempts to open
    // Out of use this long, the device closes: the last fade has long been
    // heard, and a pause pressed twice does not reopen it.
    static constexpr int kIdleCloseMs = 3000;

    // Throws AudioError when SDL's audio cannot start at all (no such driver).
    // Out of use from the start, the device first opens when it is put in use.
    // `chosen` names the output to play through ("" is the system's default);
    // a chosen output missing at start is a warning in the log.
    explicit SdlOutput(AudioEngine& engine, bool inUse = true, std::string chosen = {},
                       std::unique_ptr<OutputDevices> devices = sdlOutputDevices(), MissingChanged missingChanged = {});
    ~SdlOutput() override;
    SdlOutput(const SdlOutput&) = delete;
    SdlOutput& operator=(const SdlOutput&) = delete;

    // Any thread: whether anything is meant to sound.
    void setInUse(bool inUse);

    // Any thread: a track changed. When the music plays through the default
    // output because the chosen one was missing, it moves back to the chosen
    // one if it is there again.
    void trackChanged();

    // Any thread.
    std::vector<std::string> outputs() override;
    void choose(const std::string& name) override;
    bool chosenMissing() const override;

    bool isOpen() const;
    // How many times the device has been opened (the first time included).
    int opens() const noexcept { return opens_.load(std::memory_order_relaxed); }

    // The default device's own rate, to build the engine with; 48000 when unknown.
    static int preferredRate();

private:
    // What the watchdog is asked to do with an open device besides watching it.
    enum class Move { None, BackToChosen, Reopen };

    static void callback(void* self, std::uint8_t* stream, int bytes);
    // With mutex_ held:
    bool openDevice();
    void closeDevice();
    bool chosenPresent();
    void setMissing(bool missing);
    void watch();

    AudioEngine& engine_;
    std::atomic<std::uint64_t> callbacks_{0};
    std::atomic<int> opens_{0};
    mutable std::mutex mutex_;
    std::condition_variable changed_;  // stopping_ or inUse_
    bool stopping_ = false;           // guarded by mutex_
    bool inUse_ = true;               // guarded by mutex_
    std::chrono::steady_clock::time_point idleSince_;  // when inUse_ last fell, guarded by mutex_
    std::uint32_t device_ = 0;        // SDL's device id, guarded by mutex_
    bool failureLogged_ = false;      // guarded by mutex_
    std::unique_ptr<OutputDevices> devices_;  // used with mutex_ held
    std::string chosen_;              // guarded by mutex_
    bool missing_ = false;            // guarded by mutex_
    Move move_ = Move::None;          // guarded by mutex_
    MissingChanged missingChanged_;
    std::thread watchdog_;
};

} // namespace lumora::audio
