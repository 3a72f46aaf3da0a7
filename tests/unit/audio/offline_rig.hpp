// An engine on virtual time with the offline output: each step pulls 10 ms of
// the mix and then moves the logic loop on by 10 ms, as a device would.
#pragma once

#include "audio/audio_engine.hpp"
#include "audio/offline_output.hpp"
#include "audio_files.hpp"
#include "base/event_loop.hpp"

#include <cmath>

namespace lumora::test {

struct OfflineRig {
    static constexpr int kRate = 44100;
    static constexpr int kStepMs = 10;
    static constexpr std::size_t kStepFrames = kRate * kStepMs / 1000;

    ManualLoop loop;
    audio::AudioEngine engine{loop, kRate};
    audio::OfflineOutput output{engine};
    Frames played;  // everything pulled so far

    void settle() { loop.waitUntil([this] { return engine.settled(); }); }
    void play(double seconds) {
        const auto steps = static_cast<long>(std::lround(seconds * 1000 / kStepMs));
        for (long i = 0; i < steps; ++i) {
            settle();
            const auto frames = output.pull(kStepFrames);
            played.insert(played.end(), frames.begin(), frames.end());
            loop.advance(kStepMs);
        }
        settle();
    }
    std::size_t now() const { return played.size() / 2; }  // frames so far
};

} // namespace lumora::test
