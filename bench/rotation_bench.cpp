// Rotation building: one playlist's part from N tracks (music items and named
// collections of ten), 100 events and a four-step spot pattern, against the
// least any build must do, measured in the same run: copying the playlist's
// tracks, which the engine hands to every build afresh. bench/rotation.sh turns
// the figures into rows of docs/PERFORMANCE.md.
#include "playback/rotation.hpp"

#include <benchmark/benchmark.h>

using namespace lumora;
using namespace lumora::playback;

namespace {

constexpr int kCollectionSize = 10;

// Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string at -O3.
std::string name(std::string prefix, std::int64_t n) {
    prefix += std::to_string(n);
    return prefix;
}

std::vector<Track> catalogue(std::int64_t count) {
    std::vector<service::PlaylistItem> items;
    std::int64_t made = 0;
    for (int i = 0; made < count; ++i) {
        service::PlaylistItem item;
        item.playlist_id = "p";
        item.title = name("Item ", i);
        item.item_id = name("i", i);
        if (i % 5 < 3 || count - made < kCollectionSize) {  // three in five items are single tracks
            item.type = static_cast<long long>(service::PlaylistItemType::METADATA);
            ++made;
        } else {
            item.type = static_cast<long long>(service::PlaylistItemType::COLLECTION);
            for (int k = 0; k < kCollectionSize; ++k)
                item.collection_items.push_back({name(item.item_id + "-", k), "Track", "Artist", 200});
            made += kCollectionSize;
        }
        items.push_back(std::move(item));
    }
    return playlistItemsToTracks(items);
}

std::vector<Track> events(int count) {
    std::vector<Track> tracks;
    for (int i = 0; i < count; ++i) {
        Track t;
        t.id = name("e", i);
        t.title = "Event";
        t.source.type = TrackSource::Type::Individual;
        t.source.id = t.id;
        t.source.itemType = TrackSource::ItemType::Event;
        tracks.push_back(std::move(t));
    }
    return tracks;
}

const std::vector<service::SpotStep> kPattern = {{1, 0}, {2, 0}, {3, 0}, {4, 1}};

void buildPart(benchmark::State& state) {
    const auto tracks = catalogue(state.range(0));
    const auto eventTracks = events(100);
    Random random(1);
    for (auto _ : state) benchmark::DoNotOptimize(buildPlaylistRotation(tracks, eventTracks, kPattern, random));
    state.SetComplexityN(state.range(0));
}

void copyTracks(benchmark::State& state) {
    const auto tracks = catalogue(state.range(0));
    for (auto _ : state) {
        std::vector<Track> copy = tracks;
        benchmark::DoNotOptimize(copy);
    }
    state.SetComplexityN(state.range(0));
}

} // namespace

BENCHMARK(buildPart)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(copyTracks)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

BENCHMARK_MAIN();
