// Music-like audio made from a seed: chord progressions on a pad, a bass line,
// an arpeggio and light percussion, each with its own envelope; and short
// chime jingles for spots. Pure functions: one seed and length always give the
// same samples (own random generator, no library distributions).
#pragma once

#include "pcm.hpp"

#include <cstdint>
#include <string_view>

namespace lumora::demo {

constexpr int kSynthRate = 44100;

// Stereo at 44.1 kHz, exactly round(seconds × 44100) frames, with a short fade
// in and a fade out at the end.
Pcm synthesiseMusic(std::uint64_t seed, double seconds);
Pcm synthesiseJingle(std::uint64_t seed, double seconds);

// A 64-bit FNV-1a hash, for seeds made from identifiers.
std::uint64_t hashText(std::string_view text);

} // namespace lumora::demo
