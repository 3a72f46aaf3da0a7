// How loud a file is (EBU R128 integrated loudness and true peak, measured with
// libebur128 on the file as it decodes for playing) and the trim that plays it
// at a common level. A file is measured once: the result is kept beside it in
// FILE.loudness and used for as long as the file's size and time stamp match.
// Measuring decodes the whole file, so it runs on a worker thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumora::audio {

struct Loudness {
    // Integrated loudness in LUFS; none when no part of the file is loud enough
    // to count (digital silence, or shorter than one 400 ms measuring block).
    std::optional<double> lufs;
    // True peak of either channel in dBTP; minus infinity for digital silence.
    double peakDb = 0;
    double seconds = 0;
};

// Decodes the file with Mp3Source (stereo, as it plays) and measures it. Throws
// AudioError, naming the file, when it cannot be decoded.
Loudness measureLoudness(const std::string& path);

// The level every file is brought to.
inline constexpr double kTargetLufs = -16;
// No trim lifts a true peak above this.
inline constexpr double kPeakCeilingDb = -1;
// A trim stays within these.
inline constexpr double kMaxBoostDb = 12;
inline constexpr double kMaxCutDb = -20;

// The linear gain to play a measured file with: toward kTargetLufs, lowered so
// that the peak stays at or below kPeakCeilingDb, within the bounds above. A
// file without loudness plays as it is (1).
double trimFor(const Loudness& measure);

struct KnownLoudness {
    Loudness loudness;
    bool fromCache = false;
};

// The file's loudness from FILE.loudness when that was written for the file as
// it is now (same size and modification time); otherwise the file is measured
// and the result written there atomically. A cache that is unreadable, damaged,
// too large or stale is ignored; failing to write one is only logged. Throws
// AudioError when the file cannot be decoded.
KnownLoudness loudnessOf(const std::filesystem::path& file);

// Where loudnessOf keeps a file's measure.
std::filesystem::path loudnessCachePath(const std::filesystem::path& file);

} // namespace lumora::audio
