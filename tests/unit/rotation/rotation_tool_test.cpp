// lumora-tool rotation, run as a process on the saved catalogue in
// tests/fixtures/rotation_catalogue: two playlists with items (a third has no
// saved answer), two events of which one has metadata, and the spot steps
// music, music, event listed out of order.
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

using namespace lumora::test;

namespace {

const std::string kCatalogue = std::string(LUMORA_FIXTURES) + "/rotation_catalogue";

// One line of the tool's output, split into its whitespace-separated fields.
struct Line {
    std::string playlist, id, itemType, title;
};

// Reads the first three fields by whitespace, skips the gap, then takes the rest of the line as
// the title so titles with spaces stay whole: "p m music Only Track" gives playlist "p", id "m",
// type "music", title "Only Track".
std::vector<Line> linesOf(const std::string& out) {
    std::vector<Line> lines;
    std::istringstream in(out);
    for (std::string text; std::getline(in, text);) {
        std::istringstream fields(text);
        Line l;
        fields >> l.playlist >> l.id >> l.itemType >> std::ws;
        std::getline(fields, l.title);
        lines.push_back(l);
    }
    return lines;
}

// Puts the tool path and the "rotation" subcommand in front, so each test passes only options.
ProcessResult rotationTool(std::vector<std::string> args) {
    args.insert(args.begin(), {LUMORA_TOOL, "rotation"});
    return runProcess(args);
}

} // namespace

TEST(RotationTool, PrintsTheInterleavedRotationOfASavedCatalogue) {
    const auto run = rotationTool({"--preferences", kCatalogue + "/preferences.json", "--items", kCatalogue, "--seed", "5"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Playlist 103 has no saved items, so it is reported on stderr and the run still succeeds.
    EXPECT_EQ(run.err, "lumora-tool rotation: no items for playlist 103, left out\n");
    const auto lines = linesOf(run.out);

    // Rock: seven placed tracks (the event-marked item left out), an event after every second.
    // Jazz: three tracks, one event.
    ASSERT_EQ(lines.size(), 10u + 4u) << run.out;
    // Lines are grouped per playlist, keeping their printed order within each group.
    std::map<std::string, std::vector<Line>> byPlaylist;
    for (const auto& l : lines) byPlaylist[l.playlist].push_back(l);
    EXPECT_EQ(lines.front().playlist, "101");
    EXPECT_EQ(lines.back().playlist, "102");

    const std::map<std::string, std::string> eventTitles = {{"ev-promo", "Weekly Promo"}, {"ev-untitled", "Evento"}};
    for (const auto& [playlist, part] : byPlaylist) {
        SCOPED_TRACE(playlist);
        std::vector<std::string> placed;
        for (std::size_t i = 0; i < part.size(); ++i) {
            // The spot steps are music, music, event, so every third line of a playlist (index 2,
            // 5, 8) must be an event and all others placed items.
            const bool eventSlot = i % 3 == 2;
            EXPECT_EQ(part[i].itemType == "event", eventSlot) << i;
            if (!eventSlot) placed.push_back(part[i].id);
            if (eventSlot) {
                EXPECT_EQ(part[i].title, eventTitles.at(part[i].id));
            }
        }
        // An event only ever follows two placed items: Rock's seven tracks give m m e m m e m m e
        // m, ten lines ending on music, and Jazz's three give m m e m.
        EXPECT_NE(part.back().itemType, "event");
        if (playlist == "102") {
            EXPECT_EQ(placed, (std::vector<std::string>{"j-blue", "j-brass", "j-late"}));
        } else {
            // Layer 0: Highway, a classic, Thunder, a ballad; layer 1: a classic, a ballad; layer 2: a classic.
            ASSERT_EQ(placed.size(), 7u);
            EXPECT_EQ(placed[0], "r-highway");
            EXPECT_EQ(placed[2], "r-thunder");
            for (std::size_t i : {1u, 4u, 6u}) EXPECT_EQ(placed[i].substr(0, 2), "c-") << i;
            for (std::size_t i : {3u, 5u}) EXPECT_EQ(placed[i].substr(0, 2), "b-") << i;
            // A set of seven distinct ids shows no track is placed twice.
            EXPECT_EQ(std::set<std::string>(placed.begin(), placed.end()).size(), 7u);
        }
    }

    // A second run with the same seed must print byte-identical output.
    const auto again = rotationTool({"--preferences", kCatalogue + "/preferences.json", "--items", kCatalogue, "--seed", "5"});
    EXPECT_EQ(again.out, run.out) << "a seed gives the same rotation";
}

// The preferences sit inside a {"result":true,"data":...} wrapper and the item file is a bare
// array; with steps at positions 1 and 2, the event line comes before the single track.
TEST(RotationTool, ReadsAPreferencesAnswerAndBareItemLists) {
    TempDir dir;
    writeFile(dir.path() / "prefs.json",
              R"({"result":true,"data":{"playlists":[{"id":"p","name":"P"}],"events":[{"id":"e"}],)"
              R"("spots":[{"steps":[{"position":1,"type":1},{"position":2,"type":0}]}]}})");
    writeFile(dir.path() / "p.json", R"([{"type":1,"item_id":"m","playlist_id":"p","title":"Only Track"}])");
    const auto run = rotationTool({"--preferences", (dir.path() / "prefs.json").string(), "--items", dir.path().string()});
    EXPECT_EQ(run.status, 0) << run.err;
    // No --seed is given, yet the run succeeds and its output is fixed.
    EXPECT_EQ(run.out, "p e event Evento\np m music Only Track\n");
}

TEST(RotationTool, RefusesBadArgumentsAndUnreadableFiles) {
    TempDir dir;
    // The preferences are a bare object and p.json is broken, so only the item read fails in the
    // fifth case.
    writeFile(dir.path() / "prefs.json", R"({"playlists":[{"id":"p"}]})");
    writeFile(dir.path() / "p.json", "{not json");
    writeFile(dir.path() / "list.json", "[]");
    const std::string prefs = (dir.path() / "prefs.json").string();
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 2},
        {{"--preferences", prefs}, 2},
        {{"--preferences", prefs, "--items", dir.path().string(), "--seed", "-1"}, 2},
        {{"--preferences", prefs, "--items", dir.path().string(), "--colour", "red"}, 2},
        {{"--preferences", prefs, "--items", dir.path().string()}, 1},
        {{"--preferences", (dir.path() / "list.json").string(), "--items", dir.path().string()}, 1},
        {{"--preferences", (dir.path() / "none.json").string(), "--items", dir.path().string()}, 1},
    };
    // Status 2 marks argument errors (missing option, negative seed, unknown option) and 1 file
    // errors (bad item JSON, an array or a missing file as preferences); each prints nothing on
    // stdout.
    for (const auto& c : cases) {
        const auto run = rotationTool(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, "");
        // rfind with position 0 checks that stderr starts with the tool's prefix.
        EXPECT_EQ(run.err.rfind("lumora-tool rotation: ", 0), 0u) << run.err;
    }
}
