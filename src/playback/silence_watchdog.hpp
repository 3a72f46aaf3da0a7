// Watches for silence nobody asked for. While music is meant to sound (the
// engine is ready, the operator has not paused, no interruption plays), tracks
// that sound quieter than -50 dBFS before their volume for more than 8 s of
// audio, no track playing for more than 2 s, or an output that stops taking
// sound for more than 2 s is a stall:
// it logs a warning naming the track and the cause it can tell, and asks its
// owner to recover. After a recovery each limit counts afresh, so a recovery
// that did not help is tried again one limit later; while they keep failing
// (nothing in the rotation plays) the pause between them doubles, up to
// kMostHoldOffMs, so that weeks of it do not fill the log. A silent track
// that follows one the watchdog ended (another track, still no sound) continues
// the same stretch of silence: it gets kStillQuietMs, so silent files in a row
// stay near one limit.
#pragma once

#include "audio/audio_engine.hpp"
#include "base/event_loop.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace lumora::playback {

class SilenceWatchdog {
public:
    static constexpr std::int64_t kCheckMs = 500;
    static constexpr std::int64_t kQuietLimitMs = 8000;
    static constexpr std::int64_t kStillQuietMs = 1000;
    static constexpr std::int64_t kIdleLimitMs = 2000;
    static constexpr std::int64_t kDeviceLimitMs = 2000;
    static constexpr std::int64_t kMostHoldOffMs = 5 * 60 * 1000;

    enum class Cause { NoTrackPlaying, DeviceNotPulling, DecoderStarved, SilentTrack };
    static std::string_view describe(Cause cause);

    // What the output has done so far (from audio::Mixer::Stats).
    struct OutputReading {
        int rate = 0;
        std::uint64_t renderedFrames = 0;
        std::uint64_t audibleUntilFrame = 0;
        std::uint64_t underruns = 0;
    };
    using OutputProbe = std::function<OutputReading()>;
    // Reads an audio engine's output; the engine must outlive the probe.
    static OutputProbe probeOf(const audio::AudioEngine& engine);

    // What the watchdog looks at, on each check.
    struct Probe {
        bool soundExpected = false;  // ready, not paused by the operator, no interruption
        bool trackPlaying = false;
        std::string track;  // the current track, for the log
        OutputReading output;
    };

    // Checks every kCheckMs while the probe says that sound is expected; while
    // it says not, the watchdog sleeps until follow() finds it expected again.
    SilenceWatchdog(EventLoop& loop, std::function<Probe()> probe, std::function<void(Cause)> recover);
    SilenceWatchdog(const SilenceWatchdog&) = delete;
    SilenceWatchdog& operator=(const SilenceWatchdog&) = delete;

    // The owner calls this whenever sound may have become expected.
    void follow();

    int stalls() const noexcept { return stalls_; }

private:
    void check();
    void restart(const Probe& now);  // every limit counts from here
    void stall(Cause cause, const Probe& now);

    EventLoop& loop_;
    const std::function<Probe()> probe_;
    const std::function<void(Cause)> recover_;
    bool watching_ = false;
    std::int64_t playingAt_ = 0;  // monotonic ms of the last check that saw a track playing
    std::int64_t pulledAt_ = 0;   // ... that saw the output take sound
    std::uint64_t lastRendered_ = 0;
    std::uint64_t quietFrom_ = 0;       // rendered frame from which silence counts
    std::uint64_t underrunsHeard_ = 0;  // underruns while the output was still audible
    std::int64_t holdOffMs_ = 0;        // after the next stall, before looking again
    std::int64_t holdUntil_ = 0;        // monotonic ms
    std::string silentTrack_;  // the track the last stall ended as silent, until sound is heard
    int stalls_ = 0;
    Timer timer_;  // while sound is expected; last: stops before the rest goes
};

} // namespace lumora::playback
