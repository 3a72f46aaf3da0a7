// MP3s whose loudness is known: a 1 kHz sine of amplitude A on both channels
// measures 20·log10(A) LUFS (at 1 kHz the K-filter's gain and the formula's
// -0.691 dB cancel, and the second channel adds back the 3 dB a sine's mean
// square lacks), then digital silence. Made without dither, so that silence is
// zeros, and at 320 kbit/s, because at 128 lame plays a pure tone 0.4 dB quieter.
#pragma once

#include "unit/audio/audio_files.hpp"

#include <filesystem>
#include <string>

namespace lumora::test {

struct Sound {
    double seconds = 3;
    double amplitude = 0.1;
    double silenceAfter = 0;
    int rate = 44100;
    int channels = 2;
};

inline std::filesystem::path makeSound(const std::filesystem::path& dir, const std::string& name, const Sound& sound = {}) {
    return makeTone(dir, name,
                    {.seconds = sound.seconds, .hz = 1000, .rate = sound.rate, .channels = sound.channels,
                     .amplitude = sound.amplitude, .lameOptions = "-b 320", .silenceAfter = sound.silenceAfter, .dither = false});
}

} // namespace lumora::test
