// The Deck on the real mixer: what the crossfade player relies on.
#include "offline_rig.hpp"
#include "playback/mixer_deck.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lumora;
using test::OfflineRig;

namespace {

// Each test gets a fresh directory, an offline rig and a deck on the rig's engine. The deck is
// declared after the rig because it is built from rig.engine, and members are constructed in
// declaration order.
class MixerDeckTest : public ::testing::Test {
protected:
    // Each callback appends "<name> <event>", so a test can compare the exact sequence of events
    // across several loads.
    playback::DeckCallbacks record(const std::string& name) {
        return {.onLoaded = [this, name] { events.push_back(name + " loaded"); },
                .onStarted = [this, name] { events.push_back(name + " started"); },
                .onEnded = [this, name] { events.push_back(name + " ended"); },
                .onFailed = [this, name](const std::string&) { events.push_back(name + " failed"); }};
    }
    // Measures the last 4410 frames rendered, ending at rig.now().
    double level(double hz) const { return test::toneLevel(rig.played, OfflineRig::kRate, hz, rig.now() - 4410, 4410); }

    test::TempDir dir;
    OfflineRig rig;
    playback::MixerDeck deck{rig.engine};
    std::vector<std::string> events;
};

} // namespace

TEST_F(MixerDeckTest, ALoadReplacesTheSoundAndOnlyTheNewOneReports) {
    const auto first = test::makeTone(dir.path(), "first.mp3", {.seconds = 0.5, .hz = 440});
    const auto second = test::makeTone(dir.path(), "second.mp3", {.seconds = 0.5, .hz = 1000});
    EXPECT_EQ(deck.duration(), 0);
    EXPECT_FALSE(deck.playing());

    // A deck volume of 0.5 on a tone of amplitude 0.5 is why the level is expected near 0.25.
    deck.load(first, true, 0.5, record("first"));
    EXPECT_TRUE(events.empty()) << "callbacks come later, on the loop";
    EXPECT_EQ(deck.volume(), 0.5);
    rig.play(0.2);
    EXPECT_EQ(events, (std::vector<std::string>{"first loaded", "first started"}));
    EXPECT_NEAR(level(440), 0.25, 0.02);

    // 0.6 seconds of play outlasts the 0.5-second tone, so "second ended" follows, and the
    // replaced first sound adds no events.
    deck.load(second, true, 1.0, record("second"));
    rig.play(0.6);
    EXPECT_EQ(events, (std::vector<std::string>{"first loaded", "first started", "second loaded", "second started", "second ended"}));
    // Looks at an earlier window, while the second tone played, for any of the first tone's 440
    // Hz.
    EXPECT_NEAR(test::toneLevel(rig.played, OfflineRig::kRate, 440, rig.now() - 22050, 8820), 0, 0.001) << "the first sound stopped";
    EXPECT_FALSE(deck.playing());
    EXPECT_DOUBLE_EQ(deck.position(), 0.5);

    // A failed load also clears the duration left by the previous sound.
    deck.load(dir.path() / "missing.mp3", true, 1.0, record("missing"));
    rig.play(0.05);
    EXPECT_EQ(events.back(), "missing failed");
    EXPECT_FALSE(deck.playing());
    EXPECT_EQ(deck.duration(), 0);
}

TEST_F(MixerDeckTest, VolumeAndMuteBelongToTheDeck) {
    const auto tone = test::makeTone(dir.path(), "tone.mp3", {.seconds = 2});
    deck.setMuted(true);
    deck.load(tone, true, 0.8, record("tone"));
    rig.play(0.2);
    EXPECT_TRUE(deck.muted());
    EXPECT_LT(level(440), 0.001) << "loaded while muted: starts muted";
    deck.setVolume(1.5);
    deck.setVolume(-0.1);
    // Both out-of-range values are ignored, so the volume stays 0.8 and the level is expected near
    // 0.8 × 0.5 = 0.4.
    EXPECT_EQ(deck.volume(), 0.8) << "values outside 0..1 are ignored";
    deck.setMuted(false);
    rig.play(0.2);
    EXPECT_NEAR(level(440), 0.8 * 0.5, 0.03);

    deck.pause();
    rig.play(0.1);
    EXPECT_FALSE(deck.playing());
    const double kept = deck.position();
    rig.play(0.1);
    EXPECT_EQ(deck.position(), kept);
    deck.play();
    deck.play();  // a second play does nothing more
    rig.play(0.1);
    EXPECT_NEAR(deck.position(), kept + 0.1, 0.011);
    // Resuming after the pause reports "started" once more, and the repeated play() reports
    // nothing.
    EXPECT_EQ(events, (std::vector<std::string>{"tone loaded", "tone started", "tone started"}));

    deck.unload();
    rig.play(0.2);
    EXPECT_FALSE(deck.playing());
    EXPECT_EQ(deck.duration(), 0);
    EXPECT_LT(level(440), 0.001);
}
