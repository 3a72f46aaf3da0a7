/*
 * Builds the address wait on the Linux futex call; the private variants suffice because the word
 * is only shared by threads of one process.
 */
#include "base/address_wait.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lumora {
namespace {

// The futex call reads the atomic as a plain 32-bit word, so it must have exactly that size and be
// lock-free.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

std::uint32_t* address(std::atomic<std::uint32_t>& word) { return reinterpret_cast<std::uint32_t*>(&word); }

} // namespace

// The kernel sleeps only if the word still holds `value`, so a change made just before is never
// slept through.
void waitWhileEquals(std::atomic<std::uint32_t>& word, std::uint32_t value) noexcept {
    ::syscall(SYS_futex, address(word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void wakeOneWaiter(std::atomic<std::uint32_t>& word) noexcept {
    ::syscall(SYS_futex, address(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

} // namespace lumora
