// The sound outputs the system offers, by name, and opening one of them: the
// seam between the device output and SDL. Tests put a double here, in which
// an output is unplugged and plugged back, because SDL's disk and dummy
// drivers each offer one output that never goes away.
// Used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumora::audio {

// What a device is opened for: stereo float at `rate`, pulled `frames` at a
// time by `callback` on the device's own thread.
struct DeviceFormat {
    int rate = 48000;
    int frames = 1024;
    void (*callback)(void* userdata, std::uint8_t* stream, int bytes) = nullptr;
    void* userdata = nullptr;
};

class OutputDevices {
public:
    virtual ~OutputDevices() = default;
    // The playback outputs present now, by name, read afresh.
    virtual std::vector<std::string> names() = 0;
    // Opens the output of that name ("" is the system's default) and starts
    // it pulling. 0 when it cannot, with the reason in `error`.
    virtual std::uint32_t open(const std::string& name, const DeviceFormat& format, std::string& error) = 0;
    // The device stopped for good: unplugged, or failed.
    virtual bool lost(std::uint32_t device) = 0;
    // Waits for a callback in progress.
    virtual void close(std::uint32_t device) = 0;
};

// SDL's outputs; SDL's audio must be started while it is used.
std::unique_ptr<OutputDevices> sdlOutputDevices();

} // namespace lumora::audio
