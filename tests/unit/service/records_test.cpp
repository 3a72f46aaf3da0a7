/*
 * Tests how the service's record types read loosely typed JSON. Missing, null or mistyped members
 * take defaults, identifiers become text whether sent as strings or numbers, and numbers sent as
 * text are parsed. Each test feeds literal JSON to a type's read or readList and checks the
 * resulting fields, without any network or disk. The last test covers the text written for saved
 * preferences and reading the stamps back.
 */
#include "service/records.hpp"

#include <gtest/gtest.h>

using namespace lumora::service;

TEST(Records, MissingMembersTakeTheirDefaults) {
    const auto p = CustomerPreferences::read(Json::parse(R"({"unrelated": 1})"));
    EXPECT_TRUE(p.playlists.empty());
    EXPECT_TRUE(p.events.empty());
    EXPECT_TRUE(p.events_settings.empty());
    EXPECT_TRUE(p.spots.empty());
    // A missing configuration stays absent rather than being filled with defaults.
    EXPECT_FALSE(p.player_configurations);

    // Documents that are not objects, and null or non-object members, all read as empty without
    // throwing.
    for (const char* text : {"null", "[]", "\"x\"", "3", R"({"playlists": null, "player_configurations": null})",
                             R"({"player_configurations": [1]})"}) {
        const auto q = CustomerPreferences::read(Json::parse(text));
        EXPECT_TRUE(q.playlists.empty()) << text;
        EXPECT_FALSE(q.player_configurations) << text;
    }
    // A configuration, even an empty one, is there, with the defaults for what it lacks.
    const auto c = CustomerPreferences::read(Json::parse(R"({"player_configurations": {}})")).player_configurations;
    ASSERT_TRUE(c);
    EXPECT_EQ(c->music_volume, 80);
    EXPECT_EQ(c->event_volume, 40);
    EXPECT_EQ(c->cross_fade, 10);
}

TEST(Records, ZeroCrossfadeStaysZeroAndMistypedValuesFallBack) {
    // "55" is parsed to 55. true is not taken as a number, so it falls back to 40. 0 is kept
    // rather than replaced by the default 10.
    const auto c = PlayerConfiguration::read(Json::parse(R"({"music_volume": "55", "event_volume": true, "cross_fade": 0})"));
    EXPECT_EQ(c.music_volume, 55);
    EXPECT_EQ(c.event_volume, 40);
    EXPECT_EQ(c.cross_fade, 0);
}

TEST(Records, IdentifiersAreTextWhetherStringOrNumber) {
    // A name sent as the number 12 reads as "12". 7.0 reads as "7", not "7.0". An object id reads
    // as empty text.
    const auto p = CustomerPreferences::read(Json::parse(
        R"({"playlists": [{"id": 7, "name": "Rock", "updated_at": "2026-01-01"}, {"id": "a7", "name": 12}, {"id": 7.0}, {"id": {}}]})"));
    ASSERT_EQ(p.playlists.size(), 4u);
    EXPECT_EQ(p.playlists[0].id, "7");
    EXPECT_EQ(p.playlists[1].id, "a7");
    EXPECT_EQ(p.playlists[1].name, "12");
    EXPECT_EQ(p.playlists[2].id, "7");
    EXPECT_EQ(p.playlists[3].id, "");
}

// media_type is read as a decimal integer: a number's integer part, or the
// digits that begin a text, whatever follows them.
TEST(Records, MediaTypeOneMarksAnEventAsNumberOrText) {
    // Leading whitespace, a '+' sign, leading zeros and trailing text are all accepted around the
    // 1. A '-' sign, a non-digit first character, an empty string and non-numeric types are not.
    // 0.99 has integer part 0, so it is not an event.
    const struct {
        const char* item;
        bool isEvent;
    } cases[] = {
        {R"({"media_type": 1})", true},   {R"({"media_type": "1"})", true},   {R"({"media_type": 1.0})", true},
        {R"({"media_type": 1.9})", true}, {R"({"media_type": "1 "})", true},  {R"({"media_type": " 1"})", true},
        {R"({"media_type": "1.9"})", true}, {R"({"media_type": "+1"})", true}, {R"({"media_type": "01"})", true},
        {R"({"media_type": "1abc"})", true}, {R"({"media_type": "\n\t1"})", true},
        {R"({"media_type": 0})", false},  {R"({"media_type": 2})", false},    {R"({"media_type": "x"})", false},
        {R"({})", false},                 {R"({"media_type": null})", false}, {R"({"media_type": 0.99})", false},
        {R"({"media_type": -1})", false}, {R"({"media_type": "-1"})", false}, {R"({"media_type": "x1"})", false},
        {R"({"media_type": ""})", false}, {R"({"media_type": " "})", false},  {R"({"media_type": "- 1"})", false},
        {R"({"media_type": true})", false}, {R"({"media_type": [1]})", false}, {R"({"media_type": 2.5})", false},
        {R"({"media_type": 1e300})", false}, {R"({"media_type": "10000000000000000000001"})", false},
        {R"({"media_type": 18446744073709551615})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(PlaylistItem::read(Json::parse(c.item)).isEvent, c.isEvent) << c.item;
}

// time_interval keeps its fraction: 0.5 is above 0, so the setting repeats.
TEST(Records, TimeIntervalIsReadAsANumberOfSeconds) {
    // Numbers and numeric text keep their value, including -5. Absent, null, true and unparseable
    // text all read as 0.
    const struct {
        const char* setting;
        double seconds;
    } cases[] = {
        {R"({"time_interval": 1800})", 1800}, {R"({"time_interval": 0.5})", 0.5},   {R"({"time_interval": 90.25})", 90.25},
        {R"({"time_interval": "600"})", 600}, {R"({"time_interval": "0.5"})", 0.5}, {R"({"time_interval": 0})", 0},
        {R"({})", 0},                         {R"({"time_interval": null})", 0},    {R"({"time_interval": "abc"})", 0},
        {R"({"time_interval": -5})", -5},     {R"({"time_interval": true})", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(EventSetting::read(Json::parse(c.setting)).time_interval, c.seconds) << c.setting;
}

TEST(Records, PlaylistItemsAndCollections) {
    // A duration sent as text, "181.5", is parsed. A numeric metadata_id becomes "9". An item
    // without collection_items reads an empty list. Unknown type 2 is kept.
    const auto items = PlaylistItem::readList(Json::parse(R"([
        {"type": 1, "item_id": 5, "playlist_id": "p", "title": "T", "artist": "A", "duration": "181.5"},
        {"type": 0, "item_id": "c", "title": "Coll", "collection_items": [{"metadata_id": 9, "title": "x", "duration": 3}]},
        {"type": 0, "item_id": "empty"},
        {"type": 2}
    ])"));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].type, 1);
    EXPECT_EQ(items[0].item_id, "5");
    EXPECT_EQ(items[0].duration, 181.5);
    ASSERT_EQ(items[1].collection_items.size(), 1u);
    EXPECT_EQ(items[1].collection_items[0].metadata_id, "9");
    EXPECT_TRUE(items[2].collection_items.empty());
    EXPECT_EQ(items[3].type, 2);
    // A document that is not a list yields no items.
    EXPECT_TRUE(PlaylistItem::readList(Json::parse(R"({"not": "a list"})")).empty());
}

TEST(Records, ValidDaysAbsentMeansEveryDayAndEmptyMeansNone) {
    EXPECT_FALSE(EventSetting::read(Json::parse(R"({})")).valid_days.has_value());
    EXPECT_FALSE(EventSetting::read(Json::parse(R"({"valid_days": null})")).valid_days.has_value());
    EXPECT_EQ(EventSetting::read(Json::parse(R"({"valid_days": []})")).valid_days, std::vector<int>{});
    // "6" becomes 6, and entries that are neither numbers nor numeric text are dropped.
    EXPECT_EQ(EventSetting::read(Json::parse(R"({"valid_days": [0, "6", "x"]})")).valid_days, (std::vector<int>{0, 6}));
    const auto s = EventSetting::read(Json::parse(R"({"id": 3, "event_id": 4, "frequency_type": 9, "interval": 0})"));
    EXPECT_EQ(s.frequency_type, 9);  // unknown values are kept for the schedule to judge
    EXPECT_EQ(s.interval, 0);
}

TEST(Records, MetadataTitleMayBeAbsent) {
    EXPECT_FALSE(Metadata::read(Json::parse(R"({"id": "1"})")).title.has_value());
    EXPECT_EQ(Metadata::read(Json::parse(R"({"title": "Promo"})")).title, "Promo");
    // A null url reads as empty text, while an absent title stays absent.
    EXPECT_EQ(MetadataDownload::read(Json::parse(R"({"url": null})")).url, "");
}

TEST(Records, SavedPreferencesKeepEveryMemberInOrderThenTheStamps) {
    const Json received = Json::parse(R"({"zeta": {"b": 1, "a": 2}, "playlists": [], "alpha": "é"})");
    LastUpdates stamps;
    stamps.playlists["p1"] = "s1";
    // The received members keep their order and nesting, and "é" is written unescaped.
    // last_updates comes last, with all three groups present and empty ones written as {}.
    EXPECT_EQ(savedPreferencesText(received, stamps),
              R"({"zeta":{"b":1,"a":2},"playlists":[],"alpha":"é","last_updates":{"playlists":{"p1":"s1"},"events":{},"events_settings":{}}})");
    // events sent as a list reads as an empty object, and a missing events_settings reads as one
    // too.
    const auto back = LastUpdates::read(Json::parse(R"({"playlists": {"p1": "s1"}, "events": []})"));
    EXPECT_EQ(back.playlists, Json::parse(R"({"p1": "s1"})"));
    EXPECT_EQ(back.events, Json::object());
    EXPECT_EQ(back.events_settings, Json::object());
}
