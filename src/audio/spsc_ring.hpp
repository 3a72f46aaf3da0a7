// A lock-free ring for exactly one producer thread and one consumer thread: the
// path by which decoded frames, markers and commands reach the audio callback
// without a lock or an allocation. Positions are running counts that never wrap
// in practice (64 bits), so "index" below means a count since construction.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumora::audio {

template <class T> class SpscRing {
public:
    // The capacity is rounded up to a power of two.
    explicit SpscRing(std::size_t capacity) : buffer_(std::bit_ceil(std::max<std::size_t>(capacity, 2))), mask_(buffer_.size() - 1) {}
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    std::size_t capacity() const noexcept { return buffer_.size(); }

    // Producer side.
    std::size_t writable() const noexcept { return capacity() - static_cast<std::size_t>(writeIndex() - read_.load(std::memory_order_acquire)); }
    std::uint64_t writeIndex() const noexcept { return write_.load(std::memory_order_relaxed); }
    // Copies n items; the caller checked writable().
    void write(const T* items, std::size_t n) noexcept {
        const std::uint64_t w = writeIndex();
        for (std::size_t i = 0; i < n; ++i) buffer_[(w + i) & mask_] = items[i];
        write_.store(w + n, std::memory_order_release);
    }
    bool push(const T& item) noexcept {
        if (writable() == 0) return false;
        write(&item, 1);
        return true;
    }

    // Consumer side.
    std::uint64_t readIndex() const noexcept { return read_.load(std::memory_order_relaxed); }
    // Everything written so far (the producer's index as the consumer sees it).
    std::uint64_t writtenIndex() const noexcept { return write_.load(std::memory_order_acquire); }
    std::size_t readable() const noexcept { return static_cast<std::size_t>(writtenIndex() - readIndex()); }
    // The item at a running index in readIndex() .. writtenIndex() - 1.
    const T& at(std::uint64_t index) const noexcept { return buffer_[index & mask_]; }
    // Releases everything before `index` (at most writtenIndex()) to the producer.
    void consumeTo(std::uint64_t index) noexcept { read_.store(index, std::memory_order_release); }
    const T* front() const noexcept { return readable() ? &at(readIndex()) : nullptr; }
    void pop() noexcept { consumeTo(readIndex() + 1); }

private:
    std::vector<T> buffer_;
    const std::uint64_t mask_;
    // On separate cache lines so that the two threads do not fight over one.
    alignas(64) std::atomic<std::uint64_t> write_{0};
    alignas(64) std::atomic<std::uint64_t> read_{0};
};

} // namespace lumora::audio
