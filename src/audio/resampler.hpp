// Converts one voice's stereo float stream from its file's rate to the device
// rate with libsoxr. At equal rates it passes the frames through untouched.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

struct soxr;

namespace lumora::audio {

class Resampler {
public:
    Resampler(int inRate, int outRate);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Takes `frames` interleaved stereo frames and returns the output that is
    // ready (the filter holds some back); valid until the next call.
    std::span<const float> process(const float* in, std::size_t frames);
    // At the end of the input: what the filter still holds.
    std::span<const float> flush();
    // Forgets the stream, for a jump to another place.
    void clear();

private:
    std::span<const float> run(const float* in, std::size_t frames);

    soxr* soxr_ = nullptr;  // null when the rates are equal
    double ratio_ = 1.0;
    std::vector<float> out_;
};

} // namespace lumora::audio
