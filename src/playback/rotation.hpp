// Rotation building: the service's playlist items and the customer's events
// become tracks, and each playlist's tracks become that playlist's part of the
// rotation. Collections are spread over shuffled layers so that their tracks do
// not play in a block, and events are interleaved by the spot steps' pattern.
// Every build draws fresh random orders from the random source it is given.
#pragma once

#include "base/task.hpp"
#include "playback/track.hpp"
#include "service/records.hpp"

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace lumora::playback {

// Seeded in tests; freshRandom() in the program.
using Random = std::mt19937_64;
Random freshRandom();

// Asks the service for one event's metadata; a failure is an exception.
using MetadataFetcher = std::function<Task<service::Metadata>(const std::string& id)>;

// Single-track items give one track, collections one per entry, other types nothing.
std::vector<Track> playlistItemsToTracks(const std::vector<service::PlaylistItem>& items);

// One track per event, in order, with every metadata request in flight at once.
// Never fails: an event whose request fails is titled "Evento".
Task<std::vector<Track>> eventsToTracks(std::vector<service::EventSummary> events, MetadataFetcher fetch);

// The steps of the first spot; empty when there is none.
std::vector<service::SpotStep> spotSteps(const service::CustomerPreferences& preferences);

// One playlist's part. Takes the tracks by value because it renumbers the
// collection tracks; the caller keeps its own list for later builds. Event
// tracks are copied once into the part, so repeated events share one entry.
// Tracks marked as events never enter the part; no steps means no events.
Rotation buildPlaylistRotation(std::vector<Track> tracks, const std::vector<Track>& eventTracks,
                               const std::vector<service::SpotStep>& steps, Random& random);

// Walks the steps in `position` order, pass after pass, until every placed track
// is in: a step of type 0 takes the next placed track, any other the next event
// of a freshly drawn cycle. The result ends with a placed track. Steps with no
// music step cannot place anything, so the placed tracks are returned as they
// are, without events, and a warning is logged.
Rotation interleaveSpotSteps(const std::vector<service::SpotStep>& steps, Rotation placed, const Rotation& events,
                             Random& random);

struct BuiltRotation {
    Rotation entries;
    std::vector<PlaylistSegment> segments;
};

// The whole rotation: the parts of the playlists in `order`, joined, each built
// afresh. Playlists without an entry in `tracksByPlaylist` are passed over.
BuiltRotation buildRotation(const std::vector<std::string>& order,
                            const std::map<std::string, std::vector<Track>>& tracksByPlaylist,
                            const std::vector<Track>& eventTracks, const std::vector<service::SpotStep>& steps,
                            Random& random);

} // namespace lumora::playback
