// Where a voice's samples come from: a file decoded to interleaved stereo float
// frames at the file's own rate. The engine opens one per voice through a
// SourceOpener, so that tests can put a source in between that stalls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace lumora::audio {

class Source {
public:
    virtual ~Source() = default;
    virtual int rate() const noexcept = 0;
    virtual std::int64_t lengthFrames() const noexcept = 0;
    double durationSeconds() const noexcept { return static_cast<double>(lengthFrames()) / rate(); }
    // Decodes up to `frames` stereo frames into `out` (2 floats each); returns how
    // many; 0 at the end.
    virtual std::size_t read(float* out, std::size_t frames) = 0;
    // Moves to a frame in 0 .. lengthFrames(); throws AudioError when it cannot.
    virtual void seek(std::int64_t frame) = 0;
};

// Opens the file at a path; throws AudioError when it cannot be played.
using SourceOpener = std::function<std::unique_ptr<Source>(const std::string& path)>;

} // namespace lumora::audio
