/*
 * Colour escapes go out only when standard error is a terminal.
 */
#include "base/terminal.hpp"

#include <unistd.h>

namespace lumora {

bool errorStreamShowsColour() { return isatty(STDERR_FILENO); }

} // namespace lumora
