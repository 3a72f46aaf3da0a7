/*
 * Allocates a vector of frames * 2 floats and fills it through the pointer overload.
 */
#include "audio/offline_output.hpp"

namespace lumora::audio {

std::vector<float> OfflineOutput::pull(std::size_t frames) {
    std::vector<float> out(frames * 2);
    pull(out.data(), frames);
    return out;
}

} // namespace lumora::audio
