// Plays MP3 files as one rotation through the crossfade player, on mixer decks:
// either on virtual time with the offline output, as fast as the machine allows
// (what the player would have sounded like, for checks and measurements), or
// on the real loop through the sound device at real-time pace (how the
// real-time path holds up, measured from outside).
#pragma once

#include "audio/mixer.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace lumora::playback {

struct RotationRender {
    std::vector<std::string> files;
    double crossFadeSeconds = 0;
    int rate = 44100;
    // The offline render's: gets the mix in blocks of interleaved stereo float frames.
    std::function<void(const float* frames, std::size_t count)> sink;
};

// Plays until the last file has played to its end, then returns true. Returns
// false when nothing in the rotation could be played (after a few seconds of
// silence, which are handed to the sink too).
bool renderRotation(const RotationRender& render);

struct RealtimeResult {
    bool ended = false;     // the last file played to its end
    bool playable = true;   // false: nothing in the rotation could be played
    double seconds = 0;     // real time from the device's opening to the stop
    audio::Mixer::Stats stats;
};

// Plays the rotation (its sink unused) through the sound device (SDL; see
// SdlOutput) at the rate given, on the real loop, until the last file has
// ended, nothing could be played, or `limitSeconds` have passed (0: no limit).
// Throws AudioError when the device cannot be opened.
RealtimeResult playRotation(const RotationRender& render, double limitSeconds);

} // namespace lumora::playback
