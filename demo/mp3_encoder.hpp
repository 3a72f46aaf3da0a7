// MP3 encoding with libmp3lame at fixed settings, so that the same samples
// always give the same bytes.
#pragma once

#include "pcm.hpp"

#include <string>

namespace lumora::demo {

// Constant bit rate, LAME quality 7, no ID3 tags. The first frame is the
// LAME/Info tag with the encoder delay and padding, so gapless decoders
// (libmpg123) report the exact length of `pcm`. With `outRate` (0: the
// rate of `pcm`) the encoder resamples; with `mono` it mixes stereo down.
std::string encodeMp3(const Pcm& pcm, int kbps, int outRate = 0, bool mono = false);

} // namespace lumora::demo
