#include "playback/rotation.hpp"

#include "base/logger.hpp"

#include <algorithm>
#include <cassert>
#include <numeric>
#include <string_view>
#include <unordered_map>

namespace lumora::playback {

using service::SpotStep;
using ItemType = TrackSource::ItemType;

Random freshRandom() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return Random(seed);
}

std::vector<Track> playlistItemsToTracks(const std::vector<service::PlaylistItem>& items) {
    std::vector<Track> tracks;
    for (const auto& item : items) {
        if (item.type == static_cast<long long>(service::PlaylistItemType::METADATA)) {
            TrackSource source{TrackSource::Type::Playlist, item.playlist_id, std::nullopt,
                               item.isEvent ? ItemType::Event : ItemType::Music, item.title, std::nullopt, std::nullopt};
            tracks.push_back({item.item_id, item.title, item.artist, item.duration, std::move(source)});
        } else if (item.type == static_cast<long long>(service::PlaylistItemType::COLLECTION)) {
            const int total = static_cast<int>(item.collection_items.size());
            for (int k = 0; k < total; ++k) {
                const auto& entry = item.collection_items[static_cast<std::size_t>(k)];
                TrackSource source{TrackSource::Type::Collection, item.item_id, item.playlist_id, ItemType::Collection,
                                   item.title, k, total};
                tracks.push_back({entry.metadata_id, entry.title, entry.artist, entry.duration, std::move(source)});
            }
        }
    }
    return tracks;
}

namespace {

constexpr std::string_view kUntitledEvent = "Evento";

Task<Track> eventTrack(const MetadataFetcher& fetch, std::string id) {
    Track track;
    track.id = id;
    track.title = kUntitledEvent;
    track.source.type = TrackSource::Type::Individual;
    track.source.id = id;
    track.source.itemType = ItemType::Event;
    try {
        Task<service::Metadata> request = fetch(id);
        const service::Metadata metadata = co_await request;
        track.title = metadata.title.value_or(std::string(kUntitledEvent));
        track.artist = metadata.artist;
        track.duration = metadata.duration;
    } catch (...) {
        // The event still plays, under the generic title.
    }
    co_return track;
}

} // namespace

Task<std::vector<Track>> eventsToTracks(std::vector<service::EventSummary> events, MetadataFetcher fetch) {
    std::vector<Task<Track>> requests;
    requests.reserve(events.size());
    for (const auto& event : events) requests.push_back(eventTrack(fetch, event.id));
    auto all = whenAll(std::move(requests));
    co_return co_await all;
}

std::vector<SpotStep> spotSteps(const service::CustomerPreferences& preferences) {
    return preferences.spots.empty() ? std::vector<SpotStep>{} : preferences.spots.front().steps;
}

namespace {

bool isNamedCollectionTrack(const Track& t) {
    return t.source.type == TrackSource::Type::Collection && t.source.itemName && !t.source.itemName->empty();
}

// Gives the tracks of each collection name (two items of one name count as one
// collection) the numbers 0, 1, 2 ... in a fresh random order.
void shuffleCollections(std::vector<Track>& tracks, Random& random) {
    std::unordered_map<std::string_view, std::vector<Track*>> byName;
    std::vector<std::vector<Track*>*> inOrderOfFirstAppearance;
    for (Track& t : tracks) {
        if (!isNamedCollectionTrack(t)) continue;
        auto [it, isNew] = byName.try_emplace(*t.source.itemName);
        if (isNew) inOrderOfFirstAppearance.push_back(&it->second);
        it->second.push_back(&t);
    }
    std::vector<int> numbers;
    for (auto* group : inOrderOfFirstAppearance) {
        numbers.resize(group->size());
        std::iota(numbers.begin(), numbers.end(), 0);
        std::shuffle(numbers.begin(), numbers.end(), random);
        for (std::size_t i = 0; i < group->size(); ++i) (*group)[i]->source.itemTrackIndex = numbers[i];
    }
}

// The layer a track is placed in, or -1 when it is left out: music in layer 0,
// a collection track in the layer of its number while that number lies below
// its collection's size, events never.
int layerOf(const Track& t, int lastLayer) {
    switch (t.source.itemType) {
    case ItemType::Music: return 0;
    case ItemType::Event: return -1;
    case ItemType::Collection: {
        const int r = t.source.itemTrackIndex.value_or(-1);
        return r >= 0 && r <= lastLayer && r < t.source.totalItemTracks.value_or(0) ? r : -1;
    }
    }
    return -1;
}

// Holds the tracks of one part in one block that every entry of the part
// shares: a part costs one allocation instead of one per entry, and its tracks
// lie together in memory, which keeps building and releasing large parts fast.
class PartTracks {
public:
    explicit PartTracks(std::size_t capacity) : block_(std::make_shared<std::vector<Track>>()) {
        block_->reserve(capacity);
    }
    TrackRef add(Track track) {
        assert(block_->size() < block_->capacity());  // a reallocation would move the entries
        block_->push_back(std::move(track));
        return TrackRef(block_, &block_->back());
    }

private:
    std::shared_ptr<std::vector<Track>> block_;
};

// Layer 0, then layer 1 ..., each in list order. The same as walking the whole
// list once per layer, but linear in the tracks instead of tracks × layers.
Rotation placeInLayers(std::vector<Track>& tracks, int lastLayer, PartTracks& part) {
    std::vector<int> layers(tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) layers[i] = layerOf(tracks[i], lastLayer);

    if (static_cast<std::size_t>(lastLayer) >= tracks.size()) {
        // Numbers far beyond the list's length (never made by playlistItemsToTracks):
        // sort rather than allocate a bucket per layer.
        std::vector<std::pair<int, TrackRef>> byLayer;
        for (std::size_t i = 0; i < tracks.size(); ++i)
            if (layers[i] >= 0) byLayer.emplace_back(layers[i], part.add(std::move(tracks[i])));
        std::stable_sort(byLayer.begin(), byLayer.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        Rotation placed;
        placed.reserve(byLayer.size());
        for (auto& entry : byLayer) placed.push_back(std::move(entry.second));
        return placed;
    }

    // Counting sort: where each layer begins in the result.
    std::vector<std::size_t> next(static_cast<std::size_t>(lastLayer) + 2, 0);
    for (int layer : layers)
        if (layer >= 0) ++next[static_cast<std::size_t>(layer) + 1];
    std::partial_sum(next.begin(), next.end(), next.begin());
    Rotation placed(next.back());
    for (std::size_t i = 0; i < tracks.size(); ++i)
        if (layers[i] >= 0) placed[next[static_cast<std::size_t>(layers[i])]++] = part.add(std::move(tracks[i]));
    return placed;
}

} // namespace

Rotation buildPlaylistRotation(std::vector<Track> tracks, const std::vector<Track>& eventTracks,
                               const std::vector<SpotStep>& steps, Random& random) {
    int lastLayer = 0;  // from the numbers the tracks came with, before shuffling
    for (const Track& t : tracks)
        if (isNamedCollectionTrack(t)) lastLayer = std::max(lastLayer, t.source.itemTrackIndex.value_or(0));
    shuffleCollections(tracks, random);
    PartTracks part(tracks.size() + (steps.empty() ? 0 : eventTracks.size()));
    Rotation placed = placeInLayers(tracks, lastLayer, part);
    if (steps.empty()) return placed;

    Rotation events;
    events.reserve(eventTracks.size());
    for (const Track& e : eventTracks) events.push_back(part.add(e));
    return interleaveSpotSteps(steps, std::move(placed), events, random);
}

Rotation interleaveSpotSteps(const std::vector<SpotStep>& steps, Rotation placed, const Rotation& events,
                             Random& random) {
    Rotation cycle = events;
    std::shuffle(cycle.begin(), cycle.end(), random);
    if (placed.empty()) return {};

    std::vector<SpotStep> ordered = steps;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const SpotStep& a, const SpotStep& b) { return a.position < b.position; });
    const auto musicSteps = static_cast<std::size_t>(
        std::count_if(ordered.begin(), ordered.end(), [](const SpotStep& s) { return s.type == 0; }));
    if (musicSteps == 0) {
        log::warn("usePlayerEngine", "Spot steps without a music step; the playlist plays without events");
        return placed;
    }

    const std::size_t passes = (placed.size() + musicSteps - 1) / musicSteps;
    Rotation part;
    part.reserve(placed.size() + (cycle.empty() ? 0 : passes * (ordered.size() - musicSteps)));
    std::size_t next = 0;
    std::size_t k = 0;
    for (;;) {
        for (const SpotStep& step : ordered) {
            if (step.type == 0) {
                part.push_back(std::move(placed[next]));
                if (++next == placed.size()) return part;
            } else if (!cycle.empty()) {
                part.push_back(cycle[k]);
                k = (k + 1) % cycle.size();
            }
        }
    }
}

BuiltRotation buildRotation(const std::vector<std::string>& order,
                            const std::map<std::string, std::vector<Track>>& tracksByPlaylist,
                            const std::vector<Track>& eventTracks, const std::vector<SpotStep>& steps,
                            Random& random) {
    BuiltRotation built;
    for (const std::string& playlistId : order) {
        const auto it = tracksByPlaylist.find(playlistId);
        if (it == tracksByPlaylist.end()) continue;
        Rotation part = buildPlaylistRotation(it->second, eventTracks, steps, random);
        const std::size_t start = built.entries.size();
        built.entries.insert(built.entries.end(), part.begin(), part.end());
        built.segments.push_back({playlistId, start, built.entries.size()});
    }
    return built;
}

} // namespace lumora::playback
