#include "audio/loudness.hpp"

#include "audio/mp3_source.hpp"
#include "base/atomic_file.hpp"
#include "base/bounded_json.hpp"
#include "base/logger.hpp"
#include "base/utf8_path.hpp"

#include <ebur128.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <vector>

namespace lumora::audio {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::size_t kChunkFrames = 8192;

// Bump when the measure changes meaning, so that older caches are measured again.
constexpr int kCacheVersion = 1;
// A measure is about 150 bytes; anything much larger was not written by us.
constexpr JsonLimits kCacheLimits{1024, 2};

struct StateDeleter {
    void operator()(ebur128_state* state) const noexcept { ebur128_destroy(&state); }
};

double toDb(double linear) { return 20 * std::log10(linear); }

// What a cache was measured for: a file replaced or rewritten changes one of them.
struct FileStamp {
    std::uintmax_t size = 0;
    std::int64_t mtimeNs = 0;
};

std::optional<FileStamp> stampOf(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    const auto mtime = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    return FileStamp{size, std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count()};
}

// A number, or null for none; anything else (missing, text) is damage, and the
// outer optional is empty. The parser refuses numbers beyond a double's range.
std::optional<std::optional<double>> nullableAt(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !(it->is_null() || it->is_number())) return std::nullopt;
    return it->is_null() ? std::optional<double>() : std::optional<double>(it->get<double>());
}

std::optional<Loudness> readCache(const fs::path& cache, const FileStamp& stamp) {
    std::ifstream in(cache, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(kCacheLimits.maxBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    const Json j = parseBoundedJson(text, kCacheLimits);
    if (!j.is_object()) return std::nullopt;

    const auto at = [&](const char* key) {
        const auto it = j.find(key);
        return it == j.end() ? Json() : *it;
    };
    if (at("version") != kCacheVersion || at("size") != stamp.size || at("mtime") != stamp.mtimeNs) return std::nullopt;
    // Silence is kept as null: JSON has no infinity.
    const auto lufs = nullableAt(j, "lufs");
    const auto peak = nullableAt(j, "peak");
    const auto seconds = nullableAt(j, "seconds");
    if (!lufs || !peak || !seconds || !*seconds || **seconds < 0) return std::nullopt;
    return Loudness{*lufs, peak->value_or(-std::numeric_limits<double>::infinity()), **seconds};
}

void writeCache(const fs::path& cache, const FileStamp& stamp, const Loudness& measure) {
    const Json j = {
        {"version", kCacheVersion},
        {"size", stamp.size},
        {"mtime", stamp.mtimeNs},
        {"lufs", measure.lufs ? Json(*measure.lufs) : Json(nullptr)},
        {"peak", std::isfinite(measure.peakDb) ? Json(measure.peakDb) : Json(nullptr)},
        {"seconds", measure.seconds},
    };
    try {
        writeFileAtomically(cache, j.dump());
    } catch (const std::exception& e) {
        // The measure is still good for this run; the file is measured again next time.
        log::warn("Loudness", "Could not keep a file's loudness", utf8FromPath(cache) + ": " + e.what());
    }
}

} // namespace

Loudness measureLoudness(const std::string& path) {
    Mp3Source source(path);
    const std::unique_ptr<ebur128_state, StateDeleter> state(
        ebur128_init(2, static_cast<unsigned long>(source.rate()), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK));
    if (!state) throw AudioError(path + ": cannot start measuring loudness");

    std::vector<float> chunk(2 * kChunkFrames);
    std::int64_t frames = 0;
    while (const std::size_t got = source.read(chunk.data(), kChunkFrames)) {
        if (ebur128_add_frames_float(state.get(), chunk.data(), got) != EBUR128_SUCCESS)
            throw AudioError(path + ": out of memory measuring loudness");
        frames += static_cast<std::int64_t>(got);
    }

    Loudness measure;
    double lufs = 0;
    // Below the absolute gate (or shorter than a block) the library answers minus infinity.
    if (ebur128_loudness_global(state.get(), &lufs) == EBUR128_SUCCESS && std::isfinite(lufs)) measure.lufs = lufs;
    double left = 0;
    double right = 0;
    ebur128_true_peak(state.get(), 0, &left);
    ebur128_true_peak(state.get(), 1, &right);
    measure.peakDb = toDb(std::max(left, right));
    measure.seconds = static_cast<double>(frames) / source.rate();
    return measure;
}

double trimFor(const Loudness& measure) {
    if (!measure.lufs) return 1;
    const double toTarget = kTargetLufs - *measure.lufs;
    const double belowCeiling = kPeakCeilingDb - measure.peakDb;
    return std::pow(10.0, std::clamp(std::min(toTarget, belowCeiling), kMaxCutDb, kMaxBoostDb) / 20);
}

fs::path loudnessCachePath(const fs::path& file) {
    fs::path cache = file;
    cache += ".loudness";
    return cache;
}

KnownLoudness loudnessOf(const fs::path& file) {
    // Stamped before measuring: a file that changes meanwhile no longer matches
    // its cache, and is measured again next time.
    const auto stamp = stampOf(file);
    if (!stamp) return {measureLoudness(utf8FromPath(file)), false};
    const fs::path cache = loudnessCachePath(file);
    if (auto cached = readCache(cache, *stamp)) return {*cached, true};
    const Loudness measure = measureLoudness(utf8FromPath(file));
    writeCache(cache, *stamp, measure);
    return {measure, false};
}

} // namespace lumora::audio
