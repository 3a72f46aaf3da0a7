// One MP3 file decoded with libmpg123 to interleaved stereo float frames at the
// file's own rate: gapless (encoder delay and padding removed), its exact length
// known up front by scanning every frame, and seeks exact to the sample.
#pragma once

#include "audio/audio_error.hpp"
#include "audio/source.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

struct mpg123_handle_struct;

namespace lumora::audio {

class Mp3Source final : public Source {
public:
    // Throws AudioError for a missing or unreadable file, one without MPEG audio,
    // and one shorter than its own header says (cut off).
    explicit Mp3Source(const std::string& path);
    ~Mp3Source() override;
    Mp3Source(const Mp3Source&) = delete;
    Mp3Source& operator=(const Mp3Source&) = delete;

    int rate() const noexcept override { return rate_; }
    std::int64_t lengthFrames() const noexcept override { return length_; }

    // Decodes up to `frames` stereo frames into `out` (2 floats each); returns how
    // many; 0 at the end. A decoding error mid-stream ends the stream early.
    std::size_t read(float* out, std::size_t frames) override;
    // Moves to a frame in 0 .. lengthFrames(); the next read starts exactly there.
    void seek(std::int64_t frame) override;

private:
    void close() noexcept;

    mpg123_handle_struct* handle_ = nullptr;
    std::FILE* file_ = nullptr;
    int rate_ = 0;
    std::int64_t length_ = 0;
    bool atEnd_ = false;
};

} // namespace lumora::audio
