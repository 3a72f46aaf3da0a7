// The sound output as the settings show and choose it, by name: what the
// device output offers to the views, without its device.
#pragma once

#include <string>
#include <vector>

namespace lumora::audio {

class OutputChoice {
public:
    virtual ~OutputChoice() = default;
    // The outputs present now, by name, read afresh.
    virtual std::vector<std::string> outputs() = 0;
    // Plays through the output of that name from now on ("" is the system's
    // default); the music moves to it at once.
    virtual void choose(const std::string& name) = 0;
    // A chosen output is not where the music goes, or would go: it is missing
    // and the system's default output plays instead.
    virtual bool chosenMissing() const = 0;
};

} // namespace lumora::audio
