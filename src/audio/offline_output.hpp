// An output without a device: the caller pulls the mix into memory, as fast as
// it likes, and each pull waits for the decoder so that the result is the same
// on every run. For tests and for rendering files on virtual time.
#pragma once

#include "audio/audio_engine.hpp"

#include <cstddef>
#include <vector>

namespace lumora::audio {

class OfflineOutput {
public:
    explicit OfflineOutput(AudioEngine& engine) : engine_(engine) {}

    // The next `frames` stereo frames, interleaved.
    std::vector<float> pull(std::size_t frames);
    void pull(float* out, std::size_t frames) { engine_.renderComplete(out, frames); }

private:
    AudioEngine& engine_;
};

} // namespace lumora::audio
