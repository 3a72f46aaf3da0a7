/*
 * Tests Catalogue::fromJson on the built-in default, scaled and tiny fixture catalogues. It covers
 * how playlist items are filled from metadata, which members are kept or stripped, how audio
 * kinds, recipes and file names follow each entry, and the errors that name a faulty entry. The
 * generated catalogues go through the same fromJson as any other JSON document.
 */
#include "catalogue.hpp"
#include "demo_fixture.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace lumora::demo;

namespace {

// Counts music tracks: type 1 items whose "media_type" is neither 1 nor "1" (a missing one counts
// as 0), plus every member of a type 0 collection. For example, one single, one event item with
// "1" and a collection of three give 4.
int musicTracks(const Json& items) {
    int n = 0;
    for (const auto& item : items) {
        if (item["type"] == 1 && !(item.value("media_type", Json(0)) == 1 || item.value("media_type", Json(0)) == "1")) ++n;
        if (item["type"] == 0 && item.contains("collection_items")) n += int(item["collection_items"].size());
    }
    return n;
}

// Returns the CatalogueError message, or "no error" when the document is accepted. Other exception
// types are not caught.
std::string errorOf(const Json& document) {
    try {
        Catalogue::fromJson(document);
    } catch (const CatalogueError& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

// The default has one customer with a logo placeholder and three playlists of 8 to 15 music tracks
// each. Together the playlists hold every item kind. There are four jingle events whose
// "updated_at" matches their metadata, and settings covering every frequency type and timing
// shape.
TEST(DemoCatalogue, DefaultHasOneCustomerThreePlaylistsFourSpotsAndADayOfSettings) {
    Catalogue c = Catalogue::fromJson(defaultCatalogue("demo@lumora.example", "demo-pass"));
    ASSERT_EQ(c.customers().size(), 1u);
    const CustomerEntry& customer = c.customers()[0];
    EXPECT_EQ(customer.email, "demo@lumora.example");
    EXPECT_EQ(customer.password, "demo-pass");
    EXPECT_EQ(customer.record["logo"], "{api_url}/files/logo.svg");

    const Json& prefs = customer.preferences;
    ASSERT_EQ(prefs["playlists"].size(), 3u);
    std::set<std::string> kinds;
    for (const auto& summary : prefs["playlists"]) {
        EXPECT_TRUE(summary.contains("name") && summary.contains("updated_at")) << summary.dump();
        EXPECT_FALSE(summary.contains("items"));
        const PlaylistEntry* p = c.playlistById(idText(summary["id"]));
        ASSERT_TRUE(p);
        int tracks = musicTracks(p->items);
        EXPECT_GE(tracks, 8);
        EXPECT_LE(tracks, 15);
        for (const auto& item : p->items) {
            EXPECT_EQ(item["playlist_id"], summary["id"]);
            if (item["type"] == 0) kinds.insert(item.contains("collection_items") ? "collection" : "empty collection");
            else if (item["type"] == 1) kinds.insert(item["media_type"] == "1" ? "event item" : "single");
            else kinds.insert("unknown type");
        }
    }
    // The expected set holds all five kinds, so the default playlists must contain at least one
    // item of each.
    EXPECT_EQ(kinds, (std::set<std::string>{"collection", "empty collection", "event item", "single", "unknown type"}));

    ASSERT_EQ(prefs["events"].size(), 4u);
    for (const auto& e : prefs["events"]) {
        const MetadataEntry* m = c.metadataById(e["id"].get<std::string>());
        ASSERT_TRUE(m);
        EXPECT_EQ(m->audio.kind, AudioKind::Jingle);
        EXPECT_EQ(e["updated_at"], m->record["updated_at"]);
    }

    // Every kind of setting and every frequency type.
    std::set<int> frequencyTypes;
    bool exact = false, exactWithInterval = false, window = false, windowWithInterval = false, days = false,
         validity = false, dateTime = false;
    // A setting with both "start_time" and "end_time" is a window, otherwise one with "exact_time"
    // is exact. Either counts as "with interval" only for a positive numeric "time_interval". A
    // 'T' in "exact_time" marks a date and time rather than a time of day.
    for (const auto& s : prefs["events_settings"]) {
        frequencyTypes.insert(s["frequency_type"].get<int>());
        bool hasWindow = s.contains("start_time") && s.contains("end_time");
        Json ti = s.value("time_interval", Json(0));
        int interval = ti.is_number() ? ti.get<int>() : 0;
        if (hasWindow) (interval > 0 ? windowWithInterval : window) = true;
        else if (s.contains("exact_time")) (interval > 0 ? exactWithInterval : exact) = true;
        if (s.contains("valid_days")) days = true;
        if (s.contains("valid_from") || s.contains("validate_at")) validity = true;
        if (s.value("exact_time", std::string()).find('T') != std::string::npos) dateTime = true;
        EXPECT_TRUE(s.contains("updated_at"));
    }
    EXPECT_EQ(frequencyTypes, (std::set<int>{0, 1, 2}));
    EXPECT_TRUE(exact && exactWithInterval && window && windowWithInterval && days && validity && dateTime);
    EXPECT_FALSE(prefs["spots"][0]["steps"].empty());
    EXPECT_EQ(prefs["player_configurations"]["music_volume"], 80);

    // Short tracks keep the first start quick.
    for (const auto& m : c.metadata()) {
        EXPECT_GT(m.audio.seconds, 0.0) << m.id;
        EXPECT_LE(m.audio.seconds, 40.0) << m.id;
    }
}

TEST(DemoCatalogue, DefaultIsTheSameOnEveryRun) {
    // Two builds with equal arguments give equal JSON.
    EXPECT_EQ(defaultCatalogue("a@b", "p"), defaultCatalogue("a@b", "p"));
}

// 3 playlists of 7 items plus 2 events gives 23 metadata entries and 23 recipes, one per item and
// event.
TEST(DemoCatalogue, ScaledHasTheAskedSizes) {
    Catalogue c = Catalogue::fromJson(scaledCatalogue(3, 7, 2, "a@b", "p"));
    EXPECT_EQ(c.playlists().size(), 3u);
    EXPECT_EQ(c.customers()[0].preferences["playlists"].size(), 3u);
    EXPECT_EQ(c.customers()[0].preferences["events"].size(), 2u);
    EXPECT_EQ(c.customers()[0].preferences["events_settings"].size(), 2u);
    for (const auto& p : c.playlists()) EXPECT_EQ(p.items.size(), 7u);
    EXPECT_EQ(c.metadata().size(), 3u * 7u + 2u);
    EXPECT_EQ(c.audioRecipes().size(), 3u * 7u + 2u);
    for (const auto& m : c.metadata()) EXPECT_LE(m.audio.seconds, 90.0);
}

// Items gain title, duration and playlist id from metadata, and collection members are filled as
// well. What the catalogue writes, such as "media_type" "1", is kept.
TEST(DemoCatalogue, FillsItemsFromMetadataAndKeepsWhatIsWritten) {
    Catalogue c = Catalogue::fromJson(lumora::demo::test::tinyCatalogue());
    const PlaylistEntry* p = c.playlistById("p1");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->items[0]["title"], "Um");
    EXPECT_EQ(p->items[0]["duration"], 1.5);
    EXPECT_EQ(p->items[0]["playlist_id"], "p1");
    EXPECT_EQ(p->items[1]["media_type"], "1");
    EXPECT_EQ(p->items[2]["collection_items"][0]["title"], "Três");
    EXPECT_FALSE(p->items[3].contains("collection_items"));
    EXPECT_EQ(c.playlistById("2")->items, Json::array());
    EXPECT_EQ(c.playlistById("2")->summary["id"], 2);  // a number stays a number

    // Unknown members stay; the service's own members do not reach the answers.
    const CustomerEntry* ana = c.customerByEmail("ANA@example.com");
    ASSERT_TRUE(ana);
    EXPECT_EQ(ana->record["plan"], "gold");
    EXPECT_FALSE(ana->record.contains("password"));
    EXPECT_FALSE(ana->record.contains("email"));
    EXPECT_EQ(ana->preferences["events"][1], (Json{{"id", "no-such-event"}}));
    // A customer entry without "playlists" gets no such member, not an empty list.
    EXPECT_FALSE(c.customerById("2")->preferences.contains("playlists"));

    EXPECT_EQ(c.metadataById("t2")->audio.kind, AudioKind::Jingle);   // media_type "1"
    EXPECT_EQ(c.metadataById("ev1")->audio.kind, AudioKind::Jingle);  // a customer's event
    EXPECT_EQ(c.metadataById("t1")->audio.kind, AudioKind::Music);
    EXPECT_EQ(c.metadataById("silent")->audio.kind, AudioKind::None);
    EXPECT_FALSE(c.metadataById("silent")->record.contains("audio"));
    // There are fewer recipes than the six metadata entries, since silent has no audio.
    EXPECT_EQ(c.audioRecipes().size(), 4u);
}

// Each document is the base with a single change. Every message names the list, the index and the
// entry's id. A duplicate e-mail is found even with a different letter case.
TEST(DemoCatalogue, RefusesFaultyEntriesNamingThem) {
    Json base = lumora::demo::test::tinyCatalogue();
    Json doc = base;
    doc["customers"][0].erase("password");
    EXPECT_EQ(errorOf(doc), "customers[0] (c1): \"password\" must be a non-empty string");
    doc = base;
    doc["customers"][1]["email"] = "ana@EXAMPLE.com";
    EXPECT_EQ(errorOf(doc), "customers[1] (2): the e-mail is used twice");
    doc = base;
    doc["customers"][0]["playlists"].push_back("p9");
    EXPECT_EQ(errorOf(doc), "customers[0] (c1): playlist p9 is not in \"playlists\"");
    doc = base;
    doc["metadata"][0].erase("duration");
    // Only the start of the message is matched for the missing duration.
    EXPECT_NE(errorOf(doc).find("metadata[0] (t1): its audio needs a \"duration\""), std::string::npos);
    doc = base;
    doc["metadata"][1]["id"] = "t1";
    EXPECT_EQ(errorOf(doc), "metadata[1] (t1): the id is used twice");
    doc = base;
    doc["playlists"][0]["items"] = "none";
    EXPECT_EQ(errorOf(doc), "playlists[0] (p1): \"items\" must be a list");
    doc = base;
    doc["metadata"][0]["audio"] = "noise";
    EXPECT_NE(errorOf(doc).find("\"audio\" must be"), std::string::npos);
    // Rates below 8000, above 48000, written as text, or not whole are each refused with one
    // message.
    for (const Json& rate : {Json(7000), Json(96000), Json("8000"), Json(8000.5)}) {
        doc = base;
        doc["metadata"][0]["rate"] = rate;
        EXPECT_EQ(errorOf(doc), "metadata[0] (t1): \"rate\" must be an MP3 sample rate from 8000 to 48000 Hz") << rate;
    }
    // Only the numbers 1 and 2 are accepted as channels.
    for (const Json& channels : {Json(0), Json(3), Json("1"), Json(1.5)}) {
        doc = base;
        doc["metadata"][0]["channels"] = channels;
        EXPECT_EQ(errorOf(doc), "metadata[0] (t1): \"channels\" must be 1 or 2") << channels;
    }
    EXPECT_EQ(errorOf(Json::array()), "the catalogue must be a JSON object");
    EXPECT_EQ(errorOf(Json{{"customers", 5}}), "customers: must be a list");
}

// Changing any one of seconds, kind, seed or rate changes the file name, while an unchanged copy
// keeps it.
TEST(DemoCatalogue, AudioFileNamesFollowTheRecipe) {
    AudioRecipe a{AudioKind::Music, 7, 1.5};
    AudioRecipe b = a;
    EXPECT_EQ(a.fileName(), b.fileName());
    b.seconds = 1.6;
    EXPECT_NE(a.fileName(), b.fileName());
    b = a;
    b.kind = AudioKind::Jingle;
    EXPECT_NE(a.fileName(), b.fileName());
    b = a;
    b.seed = 8;
    EXPECT_NE(a.fileName(), b.fileName());
    b = a;
    b.rate = 8000;
    EXPECT_NE(a.fileName(), b.fileName());
    EXPECT_EQ(a.fileName(), "music-v1-0000000000000007-66150.mp3");  // the synthesiser's rate keeps its old names
}

TEST(DemoCatalogue, ApiUrlIsFilledIn) {
    // withApiUrl replaces "{api_url}" in strings nested in objects and arrays and leaves other
    // values as they are.
    Json v = {{"logo", "{api_url}/files/logo.svg"}, {"list", {"{api_url}", 3}}};
    Json out = withApiUrl(v, "http://127.0.0.1:9");
    EXPECT_EQ(out["logo"], "http://127.0.0.1:9/files/logo.svg");
    EXPECT_EQ(out["list"][0], "http://127.0.0.1:9");
    EXPECT_EQ(out["list"][1], 3);
}
