// The service's cache of generated MP3 files under its data folder. A file is
// made once (synthesised and encoded) and then read from disk, also after a
// restart; concurrent requests for a file that is being made wait for that
// one encoding.
#pragma once

#include "catalogue.hpp"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lumora::demo {

// The bytes of the MP3 file for `recipe` (music or jingle).
std::string renderMp3(const AudioRecipe& recipe);

class AudioStore {
public:
    // Creates `folder` when missing.
    explicit AudioStore(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path pathFor(const AudioRecipe& recipe) const { return folder_ / recipe.fileName(); }

    // The path of the finished file, making it first when it is not on disk.
    // Throws when the file cannot be made.
    std::filesystem::path ensure(const AudioRecipe& recipe);

    // Makes every missing file, on `threads` threads (0: one per core).
    void pregenerate(const std::vector<AudioRecipe>& recipes, unsigned threads = 0);

    // Files this store has encoded since it was created.
    int encodedCount() const { return encoded_; }

private:
    std::filesystem::path folder_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::map<std::string, bool> busy_;  // file names being made now
    std::atomic<int> encoded_{0};
    std::atomic<unsigned> tempCounter_{0};
};

} // namespace lumora::demo
