/*
 * Turns periodic probe readings into stall decisions. The constructor and follow() start a
 * kCheckMs timer only while the probe says sound is expected. Each check() then does one of three
 * things: it stops the timer, resets every limit, or compares elapsed time and rendered frames
 * with the limits. restart() records the baseline that all limits count from. stall() logs, grows
 * the hold-off, resets the baseline through restart() and only then calls the owner's recover
 * callback. The probe is read once per check, so every test in a check sees the same reading.
 */
#include "playback/silence_watchdog.hpp"

#include "base/logger.hpp"

#include <algorithm>

namespace lumora::playback {
namespace {
constexpr const char* kScope = "watchdog";
}

std::string_view SilenceWatchdog::describe(Cause cause) {
    switch (cause) {
    case Cause::NoTrackPlaying: return "no track playing";
    case Cause::DeviceNotPulling: return "the audio device stopped taking sound";
    case Cause::DecoderStarved: return "the decoder could not keep up";
    case Cause::SilentTrack: return "the track is silent";
    }
    return "unknown";
}

SilenceWatchdog::OutputProbe SilenceWatchdog::probeOf(const audio::AudioEngine& engine) {
    return [&engine] {
        const audio::Mixer::Stats stats = engine.stats();
        return OutputReading{engine.rate(), stats.renderedFrames, stats.audibleUntilFrame, stats.underruns};
    };
}

SilenceWatchdog::SilenceWatchdog(EventLoop& loop, std::function<Probe()> probe, std::function<void(Cause)> recover)
    : loop_(loop), probe_(std::move(probe)), recover_(std::move(recover)) {
    follow();
}

void SilenceWatchdog::follow() {
    // The active() test makes repeated calls harmless while a timer already runs.
    if (!timer_.active() && probe_().soundExpected) timer_ = loop_.every(kCheckMs, [this] { check(); });
}

void SilenceWatchdog::restart(const Probe& now) {
    pulledAt_ = playingAt_ = loop_.nowMs();
    lastRendered_ = now.output.renderedFrames;
    quietFrom_ = now.output.renderedFrames;
    underrunsHeard_ = now.output.underruns;
}

void SilenceWatchdog::check() {
    const Probe now = probe_();
    if (!now.soundExpected) {
        watching_ = false;
        timer_.cancel();
        return;
    }
    const std::int64_t ms = loop_.nowMs();
    // The first check after sound becomes expected, and every check during a hold-off, only resets
    // the baseline. A stall can therefore come no sooner than one full limit after the hold-off
    // ends.
    if (!watching_ || ms < holdUntil_) {
        watching_ = true;
        restart(now);
        return;
    }
    const OutputReading& out = now.output;

    if (out.renderedFrames != lastRendered_) {
        lastRendered_ = out.renderedFrames;
        pulledAt_ = ms;
    } else if (ms - pulledAt_ > kDeviceLimitMs) {
        return stall(Cause::DeviceNotPulling, now);
    }
    if (now.trackPlaying) {
        playingAt_ = ms;
    } else if (ms - playingAt_ > kIdleLimitMs) {
        return stall(Cause::NoTrackPlaying, now);
    }

    // Silence is counted in rendered audio, so an output that runs ahead or
    // behind the clock is judged by what it played.
    const std::uint64_t quietFrom = std::max(quietFrom_, out.audibleUntilFrame);
    // Sound counts as heard again only when audibility reaches the newest rendered frame.
    // Underruns up to then are treated as heard, so only later underruns, during the silence,
    // point to the decoder.
    if (out.audibleUntilFrame > quietFrom_ && out.audibleUntilFrame == out.renderedFrames) {
        underrunsHeard_ = out.underruns;
        if (now.trackPlaying) {  // sound again: the next stall is a new one
            holdOffMs_ = 0;
            silentTrack_.clear();
        }
    }
    // Example at 44100 Hz: the 8 s limit is 352,800 frames, so 352,801 quiet frames stall. The min
    // keeps the subtraction from going below zero when the quiet mark lies beyond the rendered
    // count.
    const std::uint64_t quietFrames = out.renderedFrames - std::min(quietFrom, out.renderedFrames);
    const bool nextSilentTrack = !silentTrack_.empty() && now.track != silentTrack_;
    const std::int64_t quietLimitMs = nextSilentTrack ? kStillQuietMs : kQuietLimitMs;
    if (quietFrames * 1000 > static_cast<std::uint64_t>(quietLimitMs) * static_cast<std::uint64_t>(out.rate))
        return stall(out.underruns > underrunsHeard_ ? Cause::DecoderStarved : Cause::SilentTrack, now);
}

void SilenceWatchdog::stall(Cause cause, const Probe& now) {
    ++stalls_;
    log::warn(kScope, "Silence while playing \"" + now.track + "\": " + std::string(describe(cause)) + "; recovering");
    // Ending a silent track did help when another silent one followed: the
    // silence goes on, but not for want of trying, so no longer pause.
    const bool nextSilentTrack = cause == Cause::SilentTrack && !silentTrack_.empty() && now.track != silentTrack_;
    if (!nextSilentTrack) {
        holdUntil_ = loop_.nowMs() + holdOffMs_;
        // The current hold-off is applied before it grows. Successive stalls wait 0, 1000, 2000,
        // 4000 ms and so on, up to kMostHoldOffMs.
        holdOffMs_ = std::min(std::max(2 * holdOffMs_, kCheckMs * 2), kMostHoldOffMs);
    }
    silentTrack_ = cause == Cause::SilentTrack ? now.track : std::string();
    restart(now);
    // recover_ runs last, after the baseline is reset, so whatever the recovery does is measured
    // from a fresh start.
    recover_(cause);
}

} // namespace lumora::playback
