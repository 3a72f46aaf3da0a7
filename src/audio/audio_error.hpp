// The audio engine's failure: a file that cannot be opened or decoded, or a
// device that cannot be used. The text says why.
#pragma once

#include <stdexcept>

namespace lumora::audio {

class AudioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace lumora::audio
