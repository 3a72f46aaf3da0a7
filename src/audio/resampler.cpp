/*
 * Wraps libsoxr for interleaved stereo float. When the rates match, no soxr object is made:
 * process hands back a span over the caller's own input and flush gives nothing. Otherwise every
 * result lands in one reused vector, so each returned span lasts only until the next call.
 */
#include "audio/resampler.hpp"
#include "audio/audio_error.hpp"

#include <soxr.h>

#include <cmath>
#include <string>

namespace lumora::audio {

Resampler::Resampler(int inRate, int outRate) : ratio_(static_cast<double>(outRate) / inRate) {
    if (inRate == outRate) return;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    soxr_ = soxr_create(inRate, outRate, 2, &error, &io, &quality, nullptr);
    if (error) throw AudioError(std::string("resampler: ") + error);
}

Resampler::~Resampler() {
    if (soxr_) soxr_delete(soxr_);
}

std::span<const float> Resampler::process(const float* in, std::size_t frames) {
    if (!soxr_) return {in, frames * 2};
    return run(in, frames);
}

std::span<const float> Resampler::flush() {
    if (!soxr_) return {};
    return run(nullptr, 0);
}

void Resampler::clear() {
    if (soxr_) soxr_clear(soxr_);
}

// A null input tells soxr that the stream has ended, so it drains its filter.
std::span<const float> Resampler::run(const float* in, std::size_t frames) {
    // Room is a first guess in frames: 1000 frames from 44100 to 48000 gives ceil(1088.4) + 1024 =
    // 2113. It doubles whenever soxr fills it exactly.
    std::size_t room = static_cast<std::size_t>(std::ceil(frames * ratio_)) + 1024;
    std::size_t total = 0;
    for (;;) {
        if (total == room) room *= 2;  // more came out than foreseen
        out_.resize(room * 2);
        std::size_t used = 0;
        std::size_t made = 0;
        soxr_process(soxr_, in, frames, &used, out_.data() + total * 2, room - total, &made);
        total += made;
        // Draining repeats until soxr makes nothing, because one call may not empty its filter
        // into the room given.
        if (!in) {
            if (made == 0) break;
            continue;
        }
        in += used * 2;
        frames -= used;
        if (frames == 0) break;
    }
    return {out_.data(), total * 2};
}

} // namespace lumora::audio
