/*
 * Keeps a map from path to measured trim and silence flag, filled by coroutines that run the
 * measure on the worker pool and resume on the loop. measureLater puts paths on a deque, with a
 * set against duplicates, and starts one drain at a time, which measures them in order. measureNow
 * writes the same map directly. The lookups read only the map, so a file stays unknown until its
 * measure has resumed and been stored.
 */
#include "playback/loudness_trims.hpp"

#include "audio/mixer.hpp"
#include "base/logger.hpp"

#include <cmath>
#include <exception>
#include <utility>

namespace lumora::playback {
namespace {
constexpr const char* kScope = "Loudness";
// The mixer's linear audible level turned into decibels (20·log10), so that it compares directly
// with a measured peakDb.
const double kAudibleDb = 20 * std::log10(double(audio::Mixer::kAudibleLevel));
} // namespace

LoudnessTrims::LoudnessTrims(Executor& loop, WorkerPool& pool, Measure measure)
    : loop_(loop), pool_(pool), measure_(std::move(measure)) {}

std::optional<double> LoudnessTrims::trimOf(const std::string& path) const {
    const auto it = known_.find(path);
    if (it == known_.end()) return std::nullopt;
    return it->second.trim;
}

bool LoudnessTrims::isSilent(const std::string& path) const {
    const auto it = known_.find(path);
    return it != known_.end() && it->second.silent;
}

void LoudnessTrims::measureLater(std::string path) {
    // insert reports false when the path is already waiting in the queue, and the call then does
    // nothing.
    if (!queued_.insert(path).second) return;
    queue_.push_back(std::move(path));
    // Only one drain runs at a time; a running drain reaches this path because it loops until the
    // queue is empty.
    if (!draining_) tasks_.spawn(drain());
}

Task<void> LoudnessTrims::drain() {
    draining_ = true;
    while (!queue_.empty()) {
        std::string path = std::move(queue_.front());
        queue_.pop_front();
        // Leaving the set before the measure lets a measureLater during the measure queue the file
        // once more.
        queued_.erase(path);
        co_await measureNow(std::move(path));
    }
    draining_ = false;
}

Task<void> LoudnessTrims::measureNow(std::string path) {
    // The job holds its own copy of the measure: it may finish after this object is gone.
    auto job = [measure = measure_, path] { return measure(path); };
    try {
        const audio::KnownLoudness known = co_await pool_.run(loop_, std::move(job));
        const double trim = audio::trimFor(known.loudness);
        // Nothing in it reaches the level at which the mixer counts sound.
        const bool silent = !known.loudness.lufs && known.loudness.peakDb < kAudibleDb;
        // Overwrites an earlier measure, so a file measured again takes its newest trim.
        known_.insert_or_assign(path, Known{trim, silent});
        if (!known.fromCache)
            log::debug(kScope, "Measured a file's loudness",
                       nlohmann::json{{"file", path},
                                      {"lufs", known.loudness.lufs ? nlohmann::json(*known.loudness.lufs) : nlohmann::json()},
                                      {"trimDb", 20 * std::log10(trim)}});
    } catch (const std::exception& e) {
        // An empty Known has no trim and is not silent, so the file plays untrimmed and is not
        // passed over.
        known_.insert_or_assign(path, Known{});  // it plays as it is, and fails there
        log::warn(kScope, "Could not measure a file's loudness", std::string(e.what()));
    }
}

} // namespace lumora::playback
