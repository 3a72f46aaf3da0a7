/*
 * Copies at most 15 bytes into a zeroed 16-byte buffer, leaving room for the terminator within
 * Linux's thread name limit.
 */
#include "base/thread_name.hpp"

#include <pthread.h>

namespace lumora {

void nameThisThread(const char* name) noexcept {
    char kept[16] = {};
    for (int i = 0; i < 15 && name[i]; ++i) kept[i] = name[i];
    pthread_setname_np(pthread_self(), kept);
}

} // namespace lumora
