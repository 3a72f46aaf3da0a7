// Rotation building: items and events to tracks, collection layers, spot-step
// interleaving, entry identity, and the uniformity of the shuffles.
#include "playback/rotation.hpp"

#include "base/event_loop.hpp"
#include "base/logger.hpp"

#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

using namespace lumora;
using namespace lumora::playback;
using service::Json;
using service::SpotStep;

namespace {

// Items parsed from the JSON list the service sends, turned into tracks.
std::vector<Track> tracksOf(const std::string& itemsJson) {
    return playlistItemsToTracks(service::PlaylistItem::readList(Json::parse(itemsJson)));
}

// A type 1 item in playlist "p", titled "Title " followed by its id.
std::string music(const std::string& id) {
    return R"({"type":1,"item_id":")" + id + R"(","playlist_id":"p","title":"Title )" + id + R"("})";
}

// A type 0 item with id "col-" plus the name; an empty ids list gives an empty collection_items
// array.
std::string collection(const std::string& name, const std::vector<std::string>& ids) {
    std::string entries;
    for (const auto& id : ids)
        entries += std::string(entries.empty() ? "" : ",") + R"({"metadata_id":")" + id + R"("})";
    return R"({"type":0,"item_id":"col-)" + name + R"(","playlist_id":"p","title":")" + name +
           R"(","collection_items":[)" + entries + "]}";
}

// Events carry an Individual source and the Event item type, with no duration.
Track event(const std::string& id) {
    Track t;
    t.id = id;
    t.title = "Event " + id;
    t.source.type = TrackSource::Type::Individual;
    t.source.id = id;
    t.source.itemType = TrackSource::ItemType::Event;
    return t;
}

std::vector<Track> events(const std::vector<std::string>& ids) {
    std::vector<Track> out;
    for (const auto& id : ids) out.push_back(event(id));
    return out;
}

// Steps from a compact pattern: "me" is position 1 music, position 2 event.
std::vector<SpotStep> pattern(const std::string& kinds) {
    std::vector<SpotStep> steps;
    for (std::size_t i = 0; i < kinds.size(); ++i)
        steps.push_back({static_cast<double>(i + 1), kinds[i] == 'm' ? 0 : 1});
    return steps;
}

std::vector<std::string> ids(const Rotation& part) {
    std::vector<std::string> out;
    for (const auto& t : part) out.push_back(t->id);
    return out;
}

// Collects warnings while alive.

} // namespace

TEST(PlaylistItemsToTracks, MakesOneTrackPerSingleItemAndPerCollectionEntry) {
    const auto tracks = tracksOf("[" + music("m1") + R"(,
        {"type":1,"item_id":"e1","playlist_id":"p","title":"Spot","media_type":"1"},
        {"type":0,"item_id":"c","playlist_id":"p","title":"Rock","collection_items":[
            {"metadata_id":"c1","title":"One","artist":"A","duration":61.5},{"metadata_id":"c2","title":"Two"}]},
        {"type":2,"item_id":"x","playlist_id":"p","title":"Other"},
        {"type":0,"item_id":"empty","playlist_id":"p","title":"Empty"}])");
    // Five items give four tracks: m1, the event-marked item, and c's two entries. The type 2 item
    // and the collection without entries give nothing.
    ASSERT_EQ(tracks.size(), 4u);

    EXPECT_EQ(tracks[0].id, "m1");
    EXPECT_EQ(tracks[0].title, "Title m1");
    EXPECT_EQ(tracks[0].source.type, TrackSource::Type::Playlist);
    EXPECT_EQ(tracks[0].source.id, "p");
    EXPECT_EQ(tracks[0].source.itemType, TrackSource::ItemType::Music);
    EXPECT_EQ(tracks[0].source.itemName, "Title m1");
    // Only tracks from a collection carry a playlist id and an entry number.
    EXPECT_FALSE(tracks[0].source.playlistId);
    EXPECT_FALSE(tracks[0].source.itemTrackIndex);

    EXPECT_EQ(tracks[1].source.itemType, TrackSource::ItemType::Event);

    const Track& c2 = tracks[3];
    EXPECT_EQ(tracks[2].id, "c1");
    EXPECT_EQ(tracks[2].artist, "A");
    EXPECT_EQ(tracks[2].duration, 61.5);
    EXPECT_EQ(c2.id, "c2");
    EXPECT_EQ(c2.source.type, TrackSource::Type::Collection);
    EXPECT_EQ(c2.source.id, "c");
    EXPECT_EQ(c2.source.playlistId, "p");
    EXPECT_EQ(c2.source.itemType, TrackSource::ItemType::Collection);
    EXPECT_EQ(c2.source.itemName, "Rock");
    // c2 is entry 1 of the collection's 2.
    EXPECT_EQ(c2.source.itemTrackIndex, 1);
    EXPECT_EQ(c2.source.totalItemTracks, 2);
}

TEST(PlaylistItemsToTracks, MediaTypeOneAsNumberOrTextMarksAnEvent) {
    const auto tracks = tracksOf(R"([
        {"type":1,"item_id":"a","media_type":1}, {"type":1,"item_id":"b","media_type":"1"},
        {"type":1,"item_id":"c","media_type":0}, {"type":1,"item_id":"d","media_type":2},
        {"type":1,"item_id":"e"}, {"type":1,"item_id":"f","media_type":"x"}])");
    std::vector<bool> isEvent;
    for (const auto& t : tracks) isEvent.push_back(t.isEvent());
    // Only 1, as a number or as text, marks an event; 0, 2, a missing member and "x" all give
    // music.
    EXPECT_EQ(isEvent, (std::vector<bool>{true, true, false, false, false, false}));
}

TEST(EventsToTracks, RequestsEveryEventAtOnceAndNamesFailedOnesEvento) {
    ManualLoop loop;
    std::vector<std::pair<std::string, Resolver<service::Metadata>>> pending;
    // Each request parks its resolver in pending, so the test answers them by hand, in any order.
    MetadataFetcher fetch = [&](const std::string& id) -> Task<service::Metadata> {
        auto start = [&pending, id](Resolver<service::Metadata> r) {
            pending.emplace_back(id, std::move(r));
            return std::function<void()>{};
        };
        Async<service::Metadata> answer(loop, std::move(start));
        co_return co_await answer;
    };
    std::optional<std::vector<Track>> result;
    auto collect = [](Task<std::vector<Track>> t, std::optional<std::vector<Track>>& out) -> Task<void> {
        out = co_await t;
    };
    TaskScope scope;
    auto job = eventsToTracks({{"e1", ""}, {"e2", ""}, {"e3", ""}}, fetch);
    scope.spawn(collect(std::move(job), result));
    loop.runUntilIdle();

    ASSERT_EQ(pending.size(), 3u) << "every request is in flight before any answers";
    // Answered in reverse order, yet the results keep request order e1, e2, e3. A failure and a
    // missing title both give the title "Evento" and a duration of 0.
    pending[2].second.resolve(
        service::Metadata::read(Json::parse(R"({"title":"Promo","artist":"Shop","duration":12})")));
    pending[1].second.resolve(service::Metadata::read(Json::parse(R"({"artist":"Nobody"})")));
    pending[0].second.reject(std::make_exception_ptr(std::runtime_error("Request failed with status code 404")));
    loop.runUntilIdle();

    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), 3u);
    const struct {
        std::string id, title, artist;
        double duration;
    } expected[] = {{"e1", "Evento", "", 0}, {"e2", "Evento", "Nobody", 0}, {"e3", "Promo", "Shop", 12}};
    for (std::size_t i = 0; i < 3; ++i) {
        const Track& t = (*result)[i];
        EXPECT_EQ(t.id, expected[i].id);
        EXPECT_EQ(t.title, expected[i].title);
        EXPECT_EQ(t.artist, expected[i].artist);
        EXPECT_EQ(t.duration, expected[i].duration);
        EXPECT_EQ(t.source.type, TrackSource::Type::Individual);
        EXPECT_EQ(t.source.id, expected[i].id);
        EXPECT_TRUE(t.isEvent());
    }
}

TEST(EventsToTracks, NoEventsAsksForNothing) {
    ManualLoop loop;
    int requests = 0;
    MetadataFetcher fetch = [&](const std::string&) -> Task<service::Metadata> {
        ++requests;
        co_return service::Metadata{};
    };
    TaskScope scope;
    std::optional<std::vector<Track>> result;
    auto collect = [](Task<std::vector<Track>> t, std::optional<std::vector<Track>>& out) -> Task<void> {
        out = co_await t;
    };
    // An empty list ends with an empty result without calling fetch.
    auto job = eventsToTracks({}, fetch);
    scope.spawn(collect(std::move(job), result));
    loop.runUntilIdle();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->empty());
    EXPECT_EQ(requests, 0);
}

TEST(SpotSteps, OnlyTheFirstSpotCounts) {
    const auto stepsOf = [](const char* prefs) {
        return spotSteps(service::CustomerPreferences::read(Json::parse(prefs)));
    };
    // Only the first spot counts, so a first spot without steps gives none, even when a later spot
    // has some.
    EXPECT_TRUE(stepsOf("{}").empty());
    EXPECT_TRUE(stepsOf(R"({"spots":[{}, {"steps":[{"position":1,"type":0}]}]})").empty());
    const auto steps =
        stepsOf(R"({"spots":[{"steps":[{"position":2,"type":1},{"position":1,"type":0}]},{"steps":[]}]})");
    ASSERT_EQ(steps.size(), 2u);
    // Steps keep the order they were given in; they are not sorted by position here.
    EXPECT_EQ(steps[0].position, 2);
    EXPECT_EQ(steps[0].type, 1);
}

// Items M1, a collection C of three tracks, M2, a collection D of two: the part
// is M1, C's track numbered 0, M2, D's 0, C's 1, D's 1, C's 2.
TEST(BuildPlaylistRotation, SpreadsCollectionsOverShuffledLayers) {
    const auto tracks = tracksOf("[" + music("M1") + "," + collection("C", {"c1", "c2", "c3"}) + "," + music("M2") +
                                 "," + collection("D", {"d1", "d2"}) + "]");
    std::set<std::vector<std::string>> seen;
    for (std::uint64_t seed = 0; seed < 50; ++seed) {
        Random random(seed);
        const Rotation part = buildPlaylistRotation(tracks, {}, {}, random);
        // 7 = the two single items plus C's three and D's two entries.
        ASSERT_EQ(part.size(), 7u);
        const std::vector<std::pair<std::string, int>> layout = {{"M1", -1}, {"C", 0}, {"M2", -1}, {"D", 0},
                                                                 {"C", 1},   {"D", 1}, {"C", 2}};
        for (std::size_t i = 0; i < layout.size(); ++i) {
            const auto& [what, number] = layout[i];
            if (number < 0) {
                EXPECT_EQ(part[i]->id, what);
            } else {
                EXPECT_EQ(part[i]->source.itemName, what);
                // Which entry of a collection fills a slot varies by seed, but its number always
                // matches the slot.
                EXPECT_EQ(part[i]->source.itemTrackIndex, number);
            }
        }
        std::vector<std::string> order = ids(part);
        std::multiset<std::string> all(order.begin(), order.end());
        EXPECT_EQ(all, (std::multiset<std::string>{"M1", "M2", "c1", "c2", "c3", "d1", "d2"}));
        seen.insert(order);
    }
    EXPECT_GT(seen.size(), 1u) << "each build draws a fresh order";
    // The build numbers copies, and c1 still carries the 0 that parsing gave it.
    EXPECT_EQ(tracks[1].source.itemTrackIndex, 0) << "the caller's list is left as it was";
}

// Steps at positions 1 (music) and 2 (event), tracks T1, T2, T3, events A and B:
// T1, then one event, T2, then the other, T3.
TEST(BuildPlaylistRotation, InterleavesEventsInAFreshCycle) {
    const auto tracks = tracksOf("[" + music("T1") + "," + music("T2") + "," + music("T3") + "]");
    std::set<std::vector<std::string>> seen;
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        Random random(seed);
        const auto part = ids(buildPlaylistRotation(tracks, events({"A", "B"}), pattern("me"), random));
        ASSERT_EQ(part.size(), 5u);
        EXPECT_EQ(part[0], "T1");
        EXPECT_EQ(part[2], "T2");
        EXPECT_EQ(part[4], "T3");
        // The two event slots draw different events from one shuffled cycle of A and B, and over
        // 20 seeds both orders appear.
        EXPECT_NE(part[1], part[3]);
        seen.insert(part);
    }
    EXPECT_EQ(seen, (std::set<std::vector<std::string>>{{"T1", "A", "T2", "B", "T3"}, {"T1", "B", "T2", "A", "T3"}}));
}

TEST(BuildPlaylistRotation, EmptyAndDegenerateInputs) {
    const std::string m1 = music("m1"), m2 = music("m2");
    const struct Case {
        const char* name;
        std::string items;
        std::vector<std::string> eventIds;
        std::vector<SpotStep> steps;
        std::vector<std::string> expected;  // "c*" matches any id beginning with "c"
        bool warns = false;
    } cases[] = {
        {"no items", "[]", {"A"}, pattern("me"), {}},
        {"only event items and empty collections",
         R"([{"type":1,"item_id":"x","media_type":1},{"type":0,"item_id":"c","title":"C"},)" + collection("D", {}) +
             "]",
         {"A"},
         pattern("me"),
         {}},
        {"type 2 and a collection without entries give nothing",
         "[" + m1 + R"(,{"type":2,"item_id":"x"},{"type":0,"item_id":"c","title":"C"}])",
         {},
         {},
         {"m1"}},
        {"event-marked items are left out",
         R"([{"type":1,"item_id":"x","media_type":"1"},)" + m1 + "]",
         {"A"},
         {},
         {"m1"}},
        {"music only, no steps", "[" + m1 + "," + m2 + "]", {"A"}, {}, {"m1", "m2"}},
        {"steps but no events", "[" + m1 + "," + m2 + "]", {}, pattern("me"), {"m1", "m2"}},
        {"steps without a music step", "[" + m1 + "," + m2 + "]", {"A"}, pattern("ee"), {"m1", "m2"}, true},
        {"steps taken by position", "[" + m1 + "," + m2 + "]", {"A"}, {{2, 1}, {1, 0}}, {"m1", "A", "m2"}},
        {"equal positions keep list order", "[" + m1 + "," + m2 + "]", {"A"}, {{1, 1}, {1, 0}}, {"A", "m1", "A", "m2"}},
        {"a pattern beginning with an event", "[" + m1 + "," + m2 + "]", {"A"}, pattern("em"), {"A", "m1", "A", "m2"}},
        {"two event steps, one event", "[" + m1 + "," + m2 + "]", {"A"}, pattern("mee"), {"m1", "A", "A", "m2"}},
        {"ends with a placed track mid-pass", "[" + m1 + "]", {"A"}, pattern("mmee"), {"m1"}},
        {"an unnamed collection alone gives its first track",
         "[" + collection("", {"u1", "u2", "u3"}) + "]",
         {},
         {},
         {"u1"}},
        {"an unnamed collection follows the named layers in list order",
         "[" + collection("", {"u1", "u2", "u3", "u4"}) + "," + collection("C", {"c1", "c2", "c3"}) + "]",
         {},
         {},
         {"u1", "c*", "u2", "c*", "u3", "c*"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        // One fixed seed for every case; a "c*" slot accepts any of C's shuffled entries.
        Random random(7);
        const auto part = ids(buildPlaylistRotation(tracksOf(c.items), events(c.eventIds), c.steps, random));
        ASSERT_EQ(part.size(), c.expected.size());
        for (std::size_t i = 0; i < part.size(); ++i) {
            const std::string& want = c.expected[i];
            // A trailing '*' means only the text before it is compared.
            const bool prefix = want.back() == '*';
            EXPECT_EQ(prefix ? part[i].substr(0, want.size() - 1) : part[i],
                      prefix ? want.substr(0, want.size() - 1) : want);
        }
        // Only the case with no music step warns, once, and the line starts with the "[WARN]
        // [usePlayerEngine] " prefix.
        ASSERT_EQ(log.lines.size(), c.warns ? 1u : 0u);
        for (const auto& line : log.lines) EXPECT_EQ(line.rfind("[WARN] [usePlayerEngine] ", 0), 0u) << line;
    }
}

// Two items named "Hits" (three and two tracks) are numbered 0..4 together; a
// track enters only while its number is below its own item's size and within
// the layers the input carried (0..2).
TEST(BuildPlaylistRotation, SameNamedCollectionsAreNumberedTogether) {
    auto tracks = tracksOf("[" + collection("Hits", {"a1", "a2", "a3"}) + "," + collection("Hits", {"b1", "b2"}) + "]");
    std::set<std::size_t> lengths;
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
        Random random(seed);
        const Rotation part = buildPlaylistRotation(tracks, {}, {}, random);
        std::set<std::string> distinct;
        int lastNumber = -1;
        for (const auto& t : part) {
            distinct.insert(t->id);
            // Tracks from a collection always carry these numbers, so dereferencing is fine.
            const int n = *t->source.itemTrackIndex;
            EXPECT_LT(n, *t->source.totalItemTracks);
            EXPECT_LE(n, 2);
            // The numbers rise strictly along the part, so no layer holds two tracks.
            EXPECT_GT(n, lastNumber) << "the numbers across both items are distinct, so each layer holds one";
            lastNumber = n;
        }
        EXPECT_EQ(distinct.size(), part.size());
        lengths.insert(part.size());
    }
    // Of the numbers 0 to 4, only 0, 1 and 2 are layers. A "Hits" track of the three-track item
    // always enters, while a track of the two-track item numbered 2 does not; so the part has 3
    // entries when number 2 goes to the larger item and 2 when it goes to the smaller.
    EXPECT_EQ(lengths, (std::set<std::size_t>{2, 3})) << "the part's length varies from build to build";
}

TEST(BuildPlaylistRotation, RepeatedEventsShareOneEntryWithinAPartOnly) {
    const auto tracks = tracksOf("[" + music("m1") + "," + music("m2") + "," + music("m3") + "]");
    const std::map<std::string, std::vector<Track>> byPlaylist = {{"p1", tracks}, {"p2", tracks}};
    Random random(3);
    const BuiltRotation built =
        buildRotation({"p1", "missing", "p2"}, byPlaylist, events({"A"}), pattern("me"), random);
    // "missing" is absent from byPlaylist and contributes nothing, so p2's part starts right after
    // p1's five entries.
    ASSERT_EQ(ids(built.entries), (std::vector<std::string>{"m1", "A", "m2", "A", "m3", "m1", "A", "m2", "A", "m3"}));
    const auto& e = built.entries;
    EXPECT_EQ(e[1].get(), e[3].get());
    EXPECT_EQ(e[6].get(), e[8].get());
    // Equal pointers show the shared entry; the music in the two parts is also held as separate
    // copies.
    EXPECT_NE(e[1].get(), e[6].get()) << "each part has its own copy";
    EXPECT_NE(e[0].get(), e[5].get());

    ASSERT_EQ(built.segments.size(), 2u);
    EXPECT_EQ(built.segments[0].playlistId, "p1");
    EXPECT_EQ(built.segments[0].startIndex, 0u);
    EXPECT_EQ(built.segments[0].endIndex, 5u);
    EXPECT_EQ(built.segments[1].playlistId, "p2");
    EXPECT_EQ(built.segments[1].startIndex, 5u);
    EXPECT_EQ(built.segments[1].endIndex, 10u);
}

TEST(BuildRotation, PlaylistsWithoutTracksGetAnEmptySegment) {
    const std::map<std::string, std::vector<Track>> byPlaylist = {{"p1", {}},
                                                                  {"p2", tracksOf("[" + music("m1") + "]")}};
    Random random(1);
    const BuiltRotation built = buildRotation({"p2", "p1"}, byPlaylist, {}, {}, random);
    ASSERT_EQ(built.segments.size(), 2u);
    EXPECT_EQ(built.segments[1].playlistId, "p1");
    // An empty playlist still gets a segment, with start and end both at 1, just after p2's one
    // entry.
    EXPECT_EQ(built.segments[1].startIndex, 1u);
    EXPECT_EQ(built.segments[1].endIndex, 1u);
}

namespace {

// Pearson's chi-square statistic of counts against a uniform expectation.
double chiSquare(const std::map<std::vector<std::string>, int>& counts, int categories, int samples) {
    // Each category is expected samples divided by categories, for example 24000 / 24 = 1000.
    const double expected = static_cast<double>(samples) / categories;
    double sum = 0;
    for (const auto& [key, n] : counts) sum += (n - expected) * (n - expected) / expected;
    sum += (categories - static_cast<int>(counts.size())) * expected;  // categories never seen
    return sum;
}

} // namespace

// Seeded, so the verdict is fixed; the thresholds are chi-square at p = 0.001.
TEST(BuildPlaylistRotation, ShufflesAreUniform) {
    // One collection of four gives 4! = 24 possible orders.
    const auto tracks = tracksOf("[" + collection("C", {"c1", "c2", "c3", "c4"}) + "]");
    const auto eventTracks = events({"A", "B", "C"});
    Random random(2024);
    std::map<std::vector<std::string>, int> collectionOrders, eventOrders;
    constexpr int kBuilds = 24'000;
    for (int i = 0; i < kBuilds; ++i) {
        ++collectionOrders[ids(buildPlaylistRotation(tracks, {}, {}, random))];
        // With pattern "eeem" each part opens with the three events, so 24 collection orders times
        // 3! = 6 event orders give 144.
        ++eventOrders[ids(buildPlaylistRotation(tracks, eventTracks, pattern("eeem"), random))];
    }
    EXPECT_EQ(collectionOrders.size(), 24u);
    EXPECT_LT(chiSquare(collectionOrders, 24, kBuilds), 49.73);  // 23 degrees of freedom
    EXPECT_EQ(eventOrders.size(), 24u * 6u);
    // The event cycle alone: the first three entries of every part.
    std::map<std::vector<std::string>, int> cycles;
    // The first three entries of every part are its event cycle; counts are summed over all
    // collection orders.
    for (const auto& [order, n] : eventOrders) cycles[{order.begin(), order.begin() + 3}] += n;
    EXPECT_EQ(cycles.size(), 6u);
    EXPECT_LT(chiSquare(cycles, 6, kBuilds), 20.52);  // 5 degrees of freedom
}
