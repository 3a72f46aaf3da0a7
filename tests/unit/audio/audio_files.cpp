/*
 * Makes test audio by running sox and lame through the shell, and measures decoded sample buffers.
 * makeTone synthesizes a WAV, encodes it to MP3 and removes the WAV. makeBadFiles uses makeTone
 * for the MP3 it then cuts short. Frames holds interleaved stereo, so frame i's left sample is at
 * 2*i and its right sample at 2*i+1. toneLevel, loudFrames and soundingSpan read only the left
 * channel.
 */
#include "audio_files.hpp"
#include "support/temp_dir.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

namespace lumora::test {

void run(const std::string& command) {
    // Any nonzero status from the shell, including a command that is not found, throws.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::filesystem::path makeTone(const std::filesystem::path& dir, const std::string& name, const Tone& tone) {
    const auto wav = dir / (name + ".source.wav");
    const auto mp3 = dir / name;
    // -D turns off sox's dither, so the padded silence is exact zeros. `pad 0 N` appends N seconds
    // of silence. Paths are single-quoted for the shell. The default Tone yields one second of 440
    // Hz at 0.5, 44100 Hz, stereo, 16-bit.
    run(fmt::format("sox {}-q -n -r {} -c {} -b 16 '{}' synth {} sine {} vol {} pad 0 {}", tone.dither ? "" : "-D ", tone.rate,
                    tone.channels, wav.string(), tone.seconds, tone.hz, tone.amplitude, tone.silenceAfter));
    run(fmt::format("lame --quiet {} '{}' '{}'", tone.lameOptions, wav.string(), mp3.string()));
    std::filesystem::remove(wav);
    return mp3;
}

std::vector<BadFile> makeBadFiles(const std::filesystem::path& dir) {
    std::vector<BadFile> files;
    files.push_back({"missing", dir / "missing.mp3"});

    files.push_back({"zero bytes", dir / "empty.mp3"});
    // A temporary stream creates the empty file and closes it at once.
    std::ofstream(files.back().path, std::ios::binary);

    const auto whole = makeTone(dir, "whole.mp3", {.seconds = 2});
    const auto size = std::filesystem::file_size(whole);
    files.push_back({"truncated", dir / "truncated.mp3"});
    std::filesystem::copy_file(whole, files.back().path);
    // Halving the size cuts the MP3 off mid-stream.
    std::filesystem::resize_file(files.back().path, size / 2);

    files.push_back({"random bytes", dir / "random.mp3"});
    // A fixed seed gives the same 64 KiB of noise on every run.
    std::mt19937 random(7);
    std::ofstream noise(files.back().path, std::ios::binary);
    for (int i = 0; i < 64 * 1024; ++i) noise.put(static_cast<char>(random()));
    noise.close();

    files.push_back({"wrong extension", dir / "sound-wave.mp3"});
    // -t wav forces WAV output despite the .mp3 name.
    run(fmt::format("sox -q -n -r 44100 -c 2 -b 16 -t wav '{}' synth 1 sine 440 vol 0.5", files.back().path.string()));
    return files;
}

double toneLevel(const Frames& frames, int rate, double hz, std::size_t from, std::size_t count) {
    // Hann-windowed, so that a second tone nearby does not leak in.
    double re = 0;
    double im = 0;
    double weight = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(count));
        const double phase = 2 * M_PI * hz * static_cast<double>(from + i) / rate;
        re += w * frames[2 * (from + i)] * std::cos(phase);
        im += w * frames[2 * (from + i)] * std::sin(phase);
        weight += w;
    }
    return 2 * std::hypot(re, im) / weight;
}

float largestStep(const Frames& frames, std::size_t from, std::size_t to) {
    float largest = 0;
    // Starting at index 1 or later keeps i - 1 valid.
    for (std::size_t i = std::max<std::size_t>(from, 1); i < to; ++i)
        for (int c = 0; c < 2; ++c) largest = std::max(largest, std::abs(frames[2 * i + c] - frames[2 * (i - 1) + c]));
    return largest;
}

std::size_t loudFrames(const Frames& frames, float threshold) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < frames.size(); i += 2) count += std::abs(frames[i]) > threshold;
    return count;
}

std::size_t soundingSpan(const Frames& frames, float threshold) {
    // For example, if only frames 3 and 7 are loud, first is 3 and last is 7, and the span is 5.
    std::size_t first = frames.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < frames.size(); i += 2) {
        if (std::abs(frames[i]) <= threshold) continue;
        first = std::min(first, i / 2);
        last = i / 2;
    }
    return first <= last ? last - first + 1 : 0;
}

Frames readWav(const std::filesystem::path& path, int* rate) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) throw std::runtime_error("cannot read " + path.string());
    // Only stereo is accepted; the file is closed before throwing.
    if (info.channels != 2) {
        sf_close(file);
        throw std::runtime_error("not stereo: " + path.string());
    }
    Frames frames(static_cast<std::size_t>(info.frames) * 2);
    // libsndfile converts integer samples to float as it reads.
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    if (rate) *rate = info.samplerate;
    return frames;
}

Frames readRaw(const std::filesystem::path& path) {
    const std::string bytes = readFile(path);
    // Trailing bytes that do not make a whole float are dropped.
    Frames frames(bytes.size() / sizeof(float));
    if (!frames.empty()) std::memcpy(frames.data(), bytes.data(), frames.size() * sizeof(float));  // an empty file has no buffer
    return frames;
}

} // namespace lumora::test
