// This process's resident memory, as the kernel counts it.
#pragma once

namespace lumora {

struct ResidentMemory {
    long kb = -1;      // now; -1 when the system does not tell
    long peakKb = -1;  // the most it has been
};

ResidentMemory residentMemory();

} // namespace lumora
