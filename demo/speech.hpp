// Text to speech with the espeak-ng library, Brazilian Portuguese voice.
#pragma once

#include "pcm.hpp"

#include <string>
#include <vector>

namespace lumora::demo {

// Speaks each chunk in turn, with a short pause between them: mono 16-bit at
// espeak-ng's rate (22,050 Hz). espeak-ng keeps global state, so calls are
// serialised; safe from any thread. Throws when the engine cannot start.
Pcm speakPortuguese(const std::vector<std::string>& chunks);

} // namespace lumora::demo
