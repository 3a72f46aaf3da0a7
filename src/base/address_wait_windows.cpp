/*
 * Builds the address wait on WaitOnAddress and WakeByAddressSingle over the atomic's own storage.
 */
#include "base/address_wait.hpp"

#include <windows.h>

namespace lumora {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

// Sleeps, with no timeout, only while the word still matches the copy in `value`.
void waitWhileEquals(std::atomic<std::uint32_t>& word, std::uint32_t value) noexcept {
    ::WaitOnAddress(&word, &value, sizeof value, INFINITE);
}

void wakeOneWaiter(std::atomic<std::uint32_t>& word) noexcept { ::WakeByAddressSingle(&word); }

} // namespace lumora
