// Test audio for the audio suite: MP3s made with sox and lame in a temporary
// folder, the bad files a player meets, and measurements of rendered frames.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace lumora::test {

// Runs a shell command; throws when it fails.
void run(const std::string& command);

struct Tone {
    double seconds = 1;
    double hz = 440;
    int rate = 44100;
    int channels = 2;
    double amplitude = 0.5;
    std::string lameOptions = "-b 128";
    double silenceAfter = 0;  // seconds of silence after the tone
    bool dither = true;       // without, silence is zeros
};
// A sine tone encoded as MP3 at dir/name.
std::filesystem::path makeTone(const std::filesystem::path& dir, const std::string& name, const Tone& tone = {});

struct BadFile {
    std::string what;
    std::filesystem::path path;
};
// A missing file, an empty one, a cut-off MP3, random bytes, and a WAV file
// named .mp3.
std::vector<BadFile> makeBadFiles(const std::filesystem::path& dir);

// Interleaved stereo frames.
using Frames = std::vector<float>;

// Amplitude of a sine of `hz` in frames [from, from + count), left channel.
double toneLevel(const Frames& frames, int rate, double hz, std::size_t from, std::size_t count);
// The largest step between neighbouring samples of either channel in frames [from, to).
float largestStep(const Frames& frames, std::size_t from, std::size_t to);
// Frames whose left sample is louder than `threshold`.
std::size_t loudFrames(const Frames& frames, float threshold);
// Frames from the first to the last whose left sample is louder than `threshold`.
std::size_t soundingSpan(const Frames& frames, float threshold);

// A 16-bit or float WAV file, as interleaved stereo float frames.
Frames readWav(const std::filesystem::path& path, int* rate = nullptr);
// What SDL's disk driver wrote: raw interleaved stereo float frames.
Frames readRaw(const std::filesystem::path& path);

} // namespace lumora::test
