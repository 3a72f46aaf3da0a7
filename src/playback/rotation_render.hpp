// Plays MP3 files as one rotation through the crossfade player, on mixer decks,
// on virtual time with the offline output, as fast as the machine allows: what
// the player would have sounded like, for checks and measurements.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace lumora::playback {

struct RotationRender {
    std::vector<std::string> files;
    double crossFadeSeconds = 0;
    int rate = 44100;
    // Gets the mix in blocks of interleaved stereo float frames.
    std::function<void(const float* frames, std::size_t count)> sink;
};

// Plays until the last file has played to its end, then returns true. Returns
// false when nothing in the rotation could be played (after a few seconds of
// silence, which are handed to the sink too).
bool renderRotation(const RotationRender& render);

} // namespace lumora::playback
