// Whether the error stream is a terminal that shows colour escapes.
#pragma once

namespace lumora {

bool errorStreamShowsColour();

} // namespace lumora
