/*
 * Turns audio recipes into MP3 bytes and keeps them as files in one folder, one file per name.
 * ensure holds the mutex only while it waits for another thread making the same name, returns a
 * file already on disk, or marks the name busy. The synthesis, encoding and write run outside the
 * lock. Afterwards the name is cleared and waiters are woken, whether the work succeeded or threw.
 * pregenerate hands the recipes to a pool plus the calling thread through a shared atomic index,
 * and rethrows the first failure once all have finished.
 */
#include "audio_store.hpp"

#include "mp3_encoder.hpp"
#include "synth.hpp"

#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

namespace lumora::demo {

// A recipe of kind None, or any value outside the switch, falls through to the throw.
std::string renderMp3(const AudioRecipe& recipe) {
    // The encoder takes at most 64 kbps below 16 kHz.
    const int kbps = recipe.rate < 16000 ? 64 : 128;
    const bool mono = recipe.channels == 1;
    switch (recipe.kind) {
    case AudioKind::Music: return encodeMp3(synthesiseMusic(recipe.seed, recipe.seconds), kbps, recipe.rate, mono);
    case AudioKind::Jingle: return encodeMp3(synthesiseJingle(recipe.seed, recipe.seconds), kbps, recipe.rate, mono);
    case AudioKind::None: break;
    }
    throw std::invalid_argument("no audio to render");
}

AudioStore::AudioStore(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
}

std::filesystem::path AudioStore::ensure(const AudioRecipe& recipe) {
    const std::string name = recipe.fileName();
    const std::filesystem::path target = folder_ / name;
    {
        std::unique_lock lock(mutex_);
        // Waiting before the exists check means a second caller for a name being written returns
        // the finished file instead of encoding it again. After a failed attempt there is no file,
        // so that caller tries itself.
        done_.wait(lock, [&] { return !busy_.count(name); });
        if (std::filesystem::exists(target)) return target;
        busy_[name] = true;
    }
    try {
        std::string bytes = renderMp3(recipe);
        // Written beside the target under a name of its own and renamed, so a
        // reader (or a second service on the same folder) never sees half a file.
        std::filesystem::path temp = folder_ / (".tmp-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(tempCounter_++) + "-" + name);
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), std::streamsize(bytes.size()));
            out.close();
            if (!out) {
                std::error_code ec;
                std::filesystem::remove(temp, ec);
                throw std::runtime_error("cannot write " + temp.string());
            }
        }
        std::filesystem::rename(temp, target);
        ++encoded_;
    } catch (...) {
        std::lock_guard lock(mutex_);
        busy_.erase(name);
        done_.notify_all();
        throw;
    }
    std::lock_guard lock(mutex_);
    busy_.erase(name);
    done_.notify_all();
    return target;
}

void AudioStore::pregenerate(const std::vector<AudioRecipe>& recipes, unsigned threads) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto work = [&] {
        // Each next++ hands an index to exactly one worker. A recipe that throws is recorded and
        // the worker goes on with the rest.
        for (std::size_t i = next++; i < recipes.size(); i = next++) {
            try {
                ensure(recipes[i]);
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    // The calling thread is the last worker, so only threads-1 threads are started, and none for a
    // list of zero or one recipe.
    for (unsigned t = 1; t < std::min<std::size_t>(threads, recipes.size()); ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}

} // namespace lumora::demo
