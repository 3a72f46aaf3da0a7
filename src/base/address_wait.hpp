// Sleeping on a 32-bit atomic word until another thread changes it and wakes
// the sleeper: the futex on Linux, WaitOnAddress on Windows. Neither side takes
// a lock, and a wake enters the system only when the caller knows someone sleeps.
#pragma once

#include <atomic>
#include <cstdint>

namespace lumora {

// Sleeps while `word` holds `value`; may also return without a change.
void waitWhileEquals(std::atomic<std::uint32_t>& word, std::uint32_t value) noexcept;
// Wakes one thread sleeping on `word`, if any.
void wakeOneWaiter(std::atomic<std::uint32_t>& word) noexcept;

} // namespace lumora
