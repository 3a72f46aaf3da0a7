// Interleaved 16-bit audio in memory, as the synthesiser and the speech engine
// make it and the MP3 encoder takes it.
#pragma once

#include <cstdint>
#include <vector>

namespace lumora::demo {

struct Pcm {
    int rate = 44100;
    int channels = 2;
    std::vector<std::int16_t> samples;  // frames × channels, interleaved

    std::size_t frames() const { return channels > 0 ? samples.size() / std::size_t(channels) : 0; }
    double seconds() const { return rate > 0 ? double(frames()) / rate : 0.0; }
};

} // namespace lumora::demo
