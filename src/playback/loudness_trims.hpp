// The trim each file plays with, as the logic thread knows it. Files are
// measured after they are downloaded (audio::loudnessOf, which keeps the
// measure beside the file) on the worker pool. Measuring decodes a whole file,
// so background measuring takes one file at a time: the host's file commands
// share the pool and must never wait behind a playlist's worth of decoding. A
// file about to play (a calling) is measured at once, beside that queue.
// A file not measured yet has no trim and plays as it is. A file measured as
// silent has nothing to hear: the player passes over it. Logic thread only;
// results arrive as posts to the loop and are dropped once this object is gone.
#pragma once

#include "audio/loudness.hpp"
#include "base/executor.hpp"
#include "base/task.hpp"
#include "base/worker_pool.hpp"

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace lumora::playback {

class LoudnessTrims {
public:
    // Runs on a worker thread; audio::loudnessOf in the program.
    using Measure = std::function<audio::KnownLoudness(const std::filesystem::path&)>;

    // `pool` must outlive this object.
    LoudnessTrims(Executor& loop, WorkerPool& pool, Measure measure = &audio::loudnessOf);
    LoudnessTrims(const LoudnessTrims&) = delete;
    LoudnessTrims& operator=(const LoudnessTrims&) = delete;

    // The linear gain to play the file with: none until it is measured, nor
    // while it cannot be decoded.
    std::optional<double> trimOf(const std::string& path) const;
    // Whether the file was measured without loudness and without a peak that
    // would count as sound: it would only play silence. Not before its measure.
    bool isSilent(const std::string& path) const;

    // Queues the file behind those queued before; a file still queued is not
    // queued twice. A file measured before is looked at again (its kept measure,
    // unless the file changed) and keeps its trim meanwhile.
    void measureLater(std::string path);
    // Measures the file now, whatever is queued, and returns once its trim is
    // known or it proved undecodable (logged). Never throws.
    Task<void> measureNow(std::string path);

private:
    Task<void> drain();

    Executor& loop_;
    WorkerPool& pool_;
    const Measure measure_;
    struct Known {
        std::optional<double> trim;  // none: it cannot be decoded
        bool silent = false;
    };
    std::unordered_map<std::string, Known> known_;
    std::deque<std::string> queue_;
    std::unordered_set<std::string> queued_;
    bool draining_ = false;
    TaskScope tasks_;  // last: its tasks go before what they use
};

} // namespace lumora::playback
