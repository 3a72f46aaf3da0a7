// The crossfade player on virtual time with fake decks.
#include "playback/crossfade_player.hpp"

#include "base/logger.hpp"
#include "fakes/fake_deck.hpp"

#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace lumora;
using namespace lumora::playback;
using fakes::FakeDeck;
using fakes::FakeMedia;

namespace {

std::string pathOf(int index) { return "/music/" + std::to_string(index) + ".mp3"; }

// A player over a rotation of tracks of the given lengths, one file per index,
// with its two fake decks, and a record of what it told its owner.
struct Rig {
    Rig(const std::vector<double>& lengths, double crossfade, std::int64_t loadMs = 0) {
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            const std::string path = pathOf(static_cast<int>(i));
            files.emplace_back(path);
            media.add(path, lengths[i], loadMs);
        }
        player = std::make_unique<CrossfadePlayer>(loop, [this] {
            auto deck = std::make_unique<FakeDeck>(loop, media);
            decks.push_back(deck.get());
            return deck;
        });
        player->setGetUrl([this](int index) -> Task<std::optional<std::string>> { co_return files.at(index); });
        player->setCrossFadeSeconds(crossfade);
        player->setOnQueueEnd([this] {
            ++queueEnds;
            if (whenQueueEnds) whenQueueEnds();
        });
        player->setOnChange([this](const CrossfadePlayer::Outputs& now, const CrossfadePlayer::Outputs& before) {
            if (now.currentIndex != before.currentIndex) indexChanges.push_back(now.currentIndex);
        });
    }

    // Hands the rotation to the player, which starts by itself.
    void start() {
        player->setTotalTracks(static_cast<int>(files.size()));
        loop.runUntilIdle();
    }
    // From here on a lookup waits in `lookups` until the test resolves it.
    void deferLookups() {
        player->setGetUrl([this](int index) -> Task<std::optional<std::string>> {
            co_return co_await Async<std::optional<std::string>>(loop, [this, index](auto done) {
                lookups.emplace_back(index, done);
                return std::function<void()>{};
            });
        });
    }
    void at(double seconds) { loop.advance(std::llround(seconds * 1000) - loop.nowMs()); }
    void advance(double seconds) { loop.advance(std::llround(seconds * 1000)); }

    FakeDeck& a() { return *decks.at(0); }
    FakeDeck& b() { return *decks.at(1); }
    CrossfadePlayer::Outputs out() const { return player->outputs(); }

    ManualLoop loop;
    FakeMedia media;
    std::vector<std::optional<std::string>> files;
    std::vector<FakeDeck*> decks;
    std::unique_ptr<CrossfadePlayer> player;
    int queueEnds = 0;
    std::vector<int> indexChanges;
    std::function<void()> whenQueueEnds;
    std::vector<std::pair<int, Resolver<std::optional<std::string>>>> lookups;
};


} // namespace

// ---- start, crossfades, fades ----

TEST(CrossfadePlayer, FirstRotationStartsOnDeckAWithAFadeIn) {
    Rig r({60, 60}, 10, /*loadMs=*/100);
    r.start();
    ASSERT_EQ(r.a().loadCount(), 1);
    EXPECT_EQ(r.a().path(), pathOf(0));
    EXPECT_EQ(r.a().calls().front().value, 0);  // starts at volume 0
    EXPECT_TRUE(r.out().isLoading);
    EXPECT_EQ(r.b().loadCount(), 0);

    r.at(0.1);
    EXPECT_FALSE(r.out().isLoading);
    EXPECT_TRUE(r.out().isPlaying);

    r.at(0.7);
    const std::vector<double> ramp = r.a().volumeCalls();
    ASSERT_EQ(ramp.size(), 20u);
    for (std::size_t i = 0; i < ramp.size(); ++i) EXPECT_NEAR(ramp[i], 0.05 * double(i + 1), 1e-9) << i;
    EXPECT_EQ(r.a().calls().back().atMs, 700);  // 600 ms after it loaded
    EXPECT_EQ(r.a().volume(), 1);
}

TEST(CrossfadePlayer, ARotationStartedPartWayInIsMovedThereBeforeItSoundsAndFadesIn) {
    Rig r({60, 60, 60}, 10, /*loadMs=*/100);
    r.player->setTotalTracks(3, {.index = 1, .seconds = 25});
    r.loop.runUntilIdle();
    EXPECT_EQ(r.out().currentIndex, 1);
    EXPECT_EQ(r.out().position, 25);  // told at once, while it loads
    ASSERT_EQ(r.a().loadCount(), 1);
    EXPECT_EQ(r.a().path(), pathOf(1));
    // Loaded held, moved, then played: nothing of its beginning can sound.
    std::vector<std::string> ops;
    for (const auto& c : r.a().calls())
        if (c.op != "mute" && (c.op == "load" || !ops.empty())) ops.push_back(c.op);
    EXPECT_EQ(ops, (std::vector<std::string>{"load", "seek", "play"}));
    EXPECT_EQ(r.a().calls().front().value, 0);
    // A level set while it loads waits for the ramp: nothing sounds loud first.
    r.player->setVolume(0.5);
    EXPECT_EQ(r.a().volume(), 0);

    r.at(0.1);
    EXPECT_TRUE(r.out().isPlaying);
    r.at(0.7);
    const std::vector<double> ramp = r.a().volumeCalls();
    ASSERT_EQ(ramp.size(), 20u);  // the usual fade-in
    EXPECT_NEAR(ramp.front(), 0.025, 1e-9);
    EXPECT_EQ(r.a().volume(), 0.5);
    r.at(2.1);
    EXPECT_NEAR(r.out().position, 27, 0.3);
    // The rotation goes on from there: the crossfade to the next index comes 10 s before its end.
    r.at(25.1);
    EXPECT_FALSE(r.b().playing());
    r.at(25.4);
    EXPECT_TRUE(r.b().playing());
    EXPECT_EQ(r.b().path(), pathOf(2));
}

TEST(CrossfadePlayer, ARotationStartedPausedIsHeldSilentUntilPlay) {
    Rig r({60, 60}, 10);
    r.player->setTotalTracks(2, {.index = 1, .seconds = 25, .paused = true});
    r.loop.runUntilIdle();
    r.advance(5);
    EXPECT_FALSE(r.out().isPlaying);
    EXPECT_FALSE(r.a().playing());
    EXPECT_EQ(r.a().path(), pathOf(1));
    EXPECT_EQ(r.out().position, 25);
    EXPECT_EQ(r.a().volume(), 1);  // ready at the master volume, but silent

    r.player->play();
    r.advance(2);
    EXPECT_TRUE(r.out().isPlaying);
    EXPECT_NEAR(r.out().position, 27, 0.3);
    EXPECT_EQ(r.a().volume(), 1);
}

TEST(CrossfadePlayer, AStartIndexWithoutAFileGoesOnWithTheNextFromItsBeginning) {
    Rig r({60, 60, 60}, 10);
    r.files[1].reset();
    r.player->setTotalTracks(3, {.index = 1, .seconds = 25});
    r.loop.runUntilIdle();
    EXPECT_EQ(r.out().currentIndex, 2);
    EXPECT_EQ(r.a().path(), pathOf(2));
    EXPECT_EQ(r.out().position, 0);
    for (const auto& c : r.a().calls()) EXPECT_NE(c.op, "seek");
    EXPECT_TRUE(r.out().isPlaying);
}

TEST(CrossfadePlayer, CrossfadeStartsWhenTheTimeLeftReachesItsLengthAndFollowsTheClock) {
    struct Case {
        double crossfade, length, startsAt;
    };
    for (const Case c : {Case{10, 240, 230}, Case{4, 10, 6}, Case{2.1, 20, 18}}) {
        SCOPED_TRACE(testing::Message() << "crossfade " << c.crossfade << " s, track " << c.length << " s");
        Rig r({c.length, c.length, c.length}, c.crossfade);
        r.start();

        // The next track waits on the other deck, paused and silent, and the
        // crossfade starts on it without loading it again.
        r.at(c.startsAt - 0.25);
        EXPECT_EQ(r.b().path(), pathOf(1));
        EXPECT_FALSE(r.b().playing());
        r.at(c.startsAt);
        EXPECT_EQ(r.b().loadCount(), 1);
        EXPECT_EQ(r.b().calls().front().value, 0);
        EXPECT_TRUE(r.b().playing());

        // A linear law by the clock, sampled by the poll.
        const double span = c.length - c.startsAt;
        for (const double p : {0.25, 0.5, 0.75}) {
            r.at(c.startsAt + p * span);
            EXPECT_NEAR(r.a().volume(), 1 - p, 1e-9) << p;
            EXPECT_NEAR(r.b().volume(), p, 1e-9) << p;
            EXPECT_EQ(r.out().currentIndex, 0);
        }

        // The incoming track becomes current when the outgoing one runs out.
        r.at(c.length - 0.25);
        EXPECT_EQ(r.out().currentIndex, 0);
        r.at(c.length);
        EXPECT_EQ(r.out().currentIndex, 1);
        EXPECT_EQ(r.b().volume(), 1);
        EXPECT_FALSE(r.a().playing());
        EXPECT_EQ(r.indexChanges, std::vector<int>{1});

        // The incoming track began at startsAt; its own crossfade goes to the
        // following track on the other deck.
        r.at(2 * c.startsAt);
        EXPECT_EQ(r.a().path(), pathOf(2));
    }
}

TEST(CrossfadePlayer, CrossfadeStaysLinearWhenTheWallClockStepsDuringIt) {
    for (const auto step : {std::chrono::hours(1), -std::chrono::hours(1)}) {
        SCOPED_TRACE(step.count());
        Rig r({60, 60}, 10);
        r.start();
        r.at(52.5);  // a quarter into the crossfade that began at 50 s
        EXPECT_NEAR(r.b().volume(), 0.25, 1e-9);
        r.loop.virtualClock().stepWall(step);
        for (const double p : {0.5, 0.75}) {
            r.at(50 + p * 10);
            EXPECT_NEAR(r.a().volume(), 1 - p, 1e-9) << p;
            EXPECT_NEAR(r.b().volume(), p, 1e-9) << p;
        }
        r.at(60);
        EXPECT_EQ(r.out().currentIndex, 1);
    }
}

TEST(CrossfadePlayer, StalledOutgoingTrackHoldsTheCrossfade) {
    Rig r({30, 30}, 10);
    r.start();
    r.at(22);  // a fifth into the crossfade that began at 20 s
    ASSERT_NEAR(r.b().volume(), 0.2, 1e-9);
    r.a().setStalled(true);  // three seconds of dropout, none of it heard
    r.at(25);
    EXPECT_NEAR(r.b().volume(), 0.2, 1e-9);
    EXPECT_NEAR(r.a().volume(), 0.8, 1e-9);
    r.a().setStalled(false);
    for (const double p : {0.3, 0.5, 0.9}) {
        r.at(25 + (p - 0.2) * 10);
        EXPECT_NEAR(r.b().volume(), p, 1e-9) << p;
        EXPECT_NEAR(r.a().volume(), 1 - p, 1e-9) << p;
    }
    r.at(32.75);
    EXPECT_EQ(r.out().currentIndex, 0) << "the outgoing tail is not cut";
    r.at(33);
    EXPECT_EQ(r.out().currentIndex, 1);
}

TEST(CrossfadePlayer, WithoutCrossfadesEachTrackPlaysToItsEndAndTheNextFadesIn) {
    Rig r({5, 5, 5}, 0);
    r.start();
    r.at(4.99);
    EXPECT_EQ(r.b().path(), pathOf(1));  // prepared ahead, silent
    EXPECT_FALSE(r.b().playing());
    r.at(5.0);  // ended: nothing is left to fade out, so the next one comes at once
    EXPECT_EQ(r.out().currentIndex, 1);
    EXPECT_EQ(r.b().path(), pathOf(1));
    EXPECT_EQ(r.b().loadCount(), 1);
    r.at(5.6);
    EXPECT_EQ(r.b().volumeCalls().size(), 20u);
    EXPECT_EQ(r.b().volume(), 1);

    // skip and back switch at once: 600 ms out, then the other track in.
    r.player->skip();
    r.at(6.19);
    EXPECT_EQ(r.out().currentIndex, 1);
    EXPECT_NEAR(r.b().volume(), 0.05, 1e-9);
    r.at(6.2);
    EXPECT_EQ(r.out().currentIndex, 2);
    EXPECT_FALSE(r.b().playing());
    EXPECT_EQ(r.a().path(), pathOf(2));
    r.player->back();
    r.at(6.8);
    EXPECT_EQ(r.out().currentIndex, 1);
    EXPECT_EQ(r.b().path(), pathOf(1));
    EXPECT_EQ(r.indexChanges, (std::vector<int>{1, 2, 1}));
}

TEST(CrossfadePlayer, MasterVolumeZeroSwitchesAtOnceAndFadesInInOneStep) {
    Rig r({60, 60}, 0);
    r.start();
    r.at(1);
    r.player->setVolume(0);
    r.player->skip();
    EXPECT_FALSE(r.a().playing());  // paused without a ramp
    EXPECT_EQ(r.b().path(), pathOf(1));
    EXPECT_EQ(r.out().currentIndex, 1);
    r.advance(1);
    EXPECT_EQ(r.b().volumeCalls(), std::vector<double>{0});
}

TEST(CrossfadePlayer, VolumeChangeDuringAFadeInMovesTheEndOfTheRampWithoutAJump) {
    for (const double level : {0.6, 0.2}) {
        SCOPED_TRACE(level);
        Rig r({60, 60}, 10);
        r.start();
        r.at(0.3);  // ten of twenty steps: at 0.5
        ASSERT_NEAR(r.a().volume(), 0.5, 1e-9);
        const std::size_t before = r.a().volumeCalls().size();
        r.player->setVolume(level);
        EXPECT_EQ(r.a().volumeCalls().size(), before);  // left to the ramp
        r.at(1);
        const std::vector<double> ramp = r.a().volumeCalls();
        EXPECT_NEAR(ramp.back(), level, 1e-9);
        for (std::size_t i = before; i < ramp.size(); ++i) {
            EXPECT_LE(ramp[i], std::max(level, 0.5) + 1e-9);
            EXPECT_GE(ramp[i], std::min(level, ramp[i - 1]) - 1e-9);
        }
        EXPECT_EQ(r.out().volume, level);
    }
}

TEST(CrossfadePlayer, VolumeChangeDuringACrossfadeRescalesBothDecksAtOnce) {
    Rig r({30, 30}, 10);
    r.start();
    r.at(25);  // halfway
    r.player->setVolume(0.6);
    EXPECT_NEAR(r.a().volume(), 0.3, 1e-9);
    EXPECT_NEAR(r.b().volume(), 0.3, 1e-9);
    r.at(30);
    EXPECT_NEAR(r.b().volume(), 0.6, 1e-9);
}

TEST(CrossfadePlayer, MuteHoldsAcrossACrossfade) {
    Rig r({30, 30}, 10);
    r.start();
    r.at(1);
    r.player->mute();
    r.at(21);
    ASSERT_EQ(r.b().path(), pathOf(1));
    EXPECT_TRUE(r.b().muted());
    EXPECT_EQ(r.b().audibleLevel(), 0);
    EXPECT_EQ(r.a().audibleLevel(), 0);
    EXPECT_TRUE(r.out().isMuted);
    r.player->unmute();
    EXPECT_GT(r.a().audibleLevel(), 0);
    EXPECT_GT(r.b().audibleLevel(), 0);
    EXPECT_FALSE(r.out().isMuted);
}

// ---- transport ----

TEST(CrossfadePlayer, SkipAtTheLastAndBackAtTheFirstDoNothing) {
    for (const double crossfade : {0.0, 10.0}) {
        for (const bool atLast : {true, false}) {
            SCOPED_TRACE(testing::Message() << (atLast ? "skip at the last" : "back at the first") << ", crossfade "
                                            << crossfade);
            Rig r({60, 60}, crossfade);
            r.start();
            if (atLast) r.player->jumpTo(1);
            r.at(2);
            const auto before = r.out();
            const std::size_t callsA = r.a().calls().size(), callsB = r.b().calls().size();
            if (atLast)
                r.player->skip();
            else
                r.player->back();
            r.at(3);
            EXPECT_EQ(r.a().calls().size(), callsA);
            EXPECT_EQ(r.b().calls().size(), callsB);
            EXPECT_EQ(r.out().currentIndex, before.currentIndex);
            EXPECT_NEAR(r.out().position, before.position + 1, 1e-9);
        }
    }
}

TEST(CrossfadePlayer, BackPassesOverUnplayableTracksBackwardsOrStays) {
    struct Case {
        const char* name;
        std::set<int> missing;      // from the start: known once the rotation passed them
        std::set<int> lostLater;    // files that disappear after the jump to 2: found out by back itself
        bool playThrough;           // reach index 2 by playing, else by a jump
        int lands;
    };
    const std::vector<Case> cases{
        {"known before", {1}, {}, true, 0},
        {"found out on the way", {}, {1}, false, 0},
        {"nothing before, found out on the way", {}, {0, 1}, false, 2},
    };
    for (const double crossfade : {0.0, 10.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", crossfade " << crossfade);
            Rig r({60, 60, 60, 60}, crossfade);
            for (const int i : c.missing) r.files[i].reset();
            r.start();
            if (c.playThrough) {
                r.at(crossfade > 0 ? 75 : 85);
            } else {
                r.player->jumpTo(2);
                r.advance(2);
            }
            ASSERT_EQ(r.out().currentIndex, 2);
            for (const int i : c.lostLater) r.files[i].reset();
            r.indexChanges.clear();
            const double from = r.out().position;
            r.player->back();
            r.advance(12);
            EXPECT_EQ(r.out().currentIndex, c.lands);
            EXPECT_TRUE(r.out().isPlaying);
            if (c.lands == 2) {
                // It goes on from where back found it, neither restarted nor moved toward its end.
                EXPECT_TRUE(r.indexChanges.empty());
                EXPECT_NEAR(r.out().position, from + 12, 1.0);
            }
        }
    }
}

TEST(CrossfadePlayer, BackWithNothingPlayableBeforeLeavesTheTrackAlone) {
    for (const double crossfade : {0.0, 10.0}) {
        SCOPED_TRACE(crossfade);
        Rig r({30, 30}, crossfade);
        r.files[0].reset();
        r.start();
        r.at(5);
        ASSERT_EQ(r.out().currentIndex, 1);
        const std::size_t calls = r.b().calls().size() + r.a().calls().size();
        r.player->back();
        r.advance(1);
        EXPECT_EQ(r.out().currentIndex, 1);
        EXPECT_NEAR(r.out().position, 6, 0.3);  // not moved toward its end, not restarted
        EXPECT_EQ(r.b().calls().size() + r.a().calls().size(), calls);
    }
}

TEST(CrossfadePlayer, SkipOrBackWhilePausedMovesJustBeforeTheWindowAndCrossfadesAfterPlay) {
    struct Case {
        const char* name;
        void (CrossfadePlayer::*op)();
        int target;
    };
    for (const Case c : {Case{"skip", &CrossfadePlayer::skip, 2}, Case{"back", &CrossfadePlayer::back, 0}}) {
        SCOPED_TRACE(c.name);
        Rig r({60, 60, 60}, 10);
        r.start();
        r.player->jumpTo(1);
        r.at(2);
        ASSERT_EQ(r.out().currentIndex, 1);
        ASSERT_TRUE(r.b().playing());
        r.player->pause();
        ((*r.player).*c.op)();
        EXPECT_NEAR(r.out().position, 49.7, 1e-9);
        EXPECT_EQ(r.b().calls().back().op, "seek");
        EXPECT_NEAR(r.b().calls().back().value, 49.7, 1e-9);

        r.advance(5);
        EXPECT_EQ(r.a().loadCount(), 1);  // no crossfade while paused
        r.player->play();
        r.advance(0.5);
        EXPECT_EQ(r.a().loadCount(), 2);
        EXPECT_EQ(r.a().path(), pathOf(c.target));
        r.advance(10.5);
        EXPECT_EQ(r.out().currentIndex, c.target);
    }
}

// Every seek holds the sound back until the decoder has filled in from there,
// so a burst of skips (the operator's button held, calls in a row) moves the
// track once, never back again, and the crossfade comes as after one skip.
TEST(CrossfadePlayer, BurstOfSkipsBeforeTheCrossfadeSeeksOnce) {
    for (const int skips : {1, 10, 200}) {
        SCOPED_TRACE(skips);
        Rig r({60, 60, 60}, 10);
        r.start();
        r.at(3);
        double told = 0;
        for (int i = 0; i < skips; ++i) {
            r.player->skip();
            r.loop.advance(1);
            EXPECT_GE(r.out().position, told) << "skip " << i << " moved the track back";
            told = r.out().position;
        }
        const auto& calls = r.a().calls();
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const FakeDeck::Call& c) { return c.op == "seek"; }), 1);
        r.at(3.5);  // the second poll after the first skip
        EXPECT_TRUE(r.b().playing());
        r.at(13.5);
        EXPECT_EQ(r.out().currentIndex, 1);
    }
}

TEST(CrossfadePlayer, SkipDuringACrossfadeMakesTheIncomingTrackCurrentWithoutRestartingIt) {
    Rig r({30, 30, 30}, 10);
    r.start();
    r.at(25);
    const std::size_t callsB = r.b().calls().size();
    r.player->skip();
    EXPECT_EQ(r.out().currentIndex, 1);
    EXPECT_EQ(r.out().position, 0);  // until the next tick
    EXPECT_FALSE(r.a().playing());
    EXPECT_TRUE(r.b().playing());
    EXPECT_EQ(r.b().volume(), 1);
    ASSERT_EQ(r.b().calls().size(), callsB + 1);  // only the volume
    EXPECT_EQ(r.b().calls().back().op, "volume");
    r.advance(0.25);
    EXPECT_NEAR(r.out().position, 5.25, 1e-9);
}

// A skip that comes before the incoming track sounds (it still loads as its
// crossfade begins, as after a skip made far from the end) completes the
// crossfade once it does: the outgoing track is never cut for silence.
TEST(CrossfadePlayer, SkipDuringACrossfadeWaitsUntilTheIncomingTrackSounds) {
    Rig r({60, 60, 60}, 10, /*loadMs=*/400);
    r.start();
    r.at(3);
    r.player->skip();  // index 1 is prepared at 3.25 s and loads until 3.65 s
    r.at(3.5);         // the crossfade begins on it
    ASSERT_EQ(r.b().path(), pathOf(1));
    ASSERT_FALSE(r.b().playing());
    r.player->skip();
    EXPECT_EQ(r.out().currentIndex, 0) << "not before it sounds";
    EXPECT_TRUE(r.a().playing());
    for (int step = 0; step < 50; ++step) {
        r.advance(0.01);
        ASSERT_GT(r.a().audibleLevel() + r.b().audibleLevel(), 0) << "nothing sounds at " << r.loop.nowMs() << " ms";
    }
    EXPECT_EQ(r.indexChanges, std::vector<int>{1});
    EXPECT_FALSE(r.a().playing());
    EXPECT_EQ(r.b().volume(), 1);
}

TEST(CrossfadePlayer, BackDuringACrossfadeStopsTheIncomingTrackAndCrossfadesAfreshOverWhatIsLeft) {
    Rig r({30, 30, 30}, 10);
    r.start();
    r.at(25);
    r.player->back();
    EXPECT_EQ(r.out().currentIndex, 0);
    EXPECT_FALSE(r.b().playing());
    EXPECT_EQ(r.a().volume(), 1);

    r.advance(0.25);
    EXPECT_EQ(r.b().loadCount(), 2);  // the following track again, from its start
    EXPECT_EQ(r.b().path(), pathOf(1));
    r.at(30);
    EXPECT_EQ(r.out().currentIndex, 1);
    EXPECT_NEAR(r.b().position(), 4.75, 1e-9);
}

TEST(CrossfadePlayer, BackThenSkipBeforeTheCrossfadeGoesToThePreviousTrack) {
    Rig r({60, 60, 60}, 10);
    r.start();
    r.player->jumpTo(2);
    r.at(2);
    r.player->back();
    r.player->skip();
    r.advance(0.5);
    EXPECT_EQ(r.a().path(), pathOf(1));
    r.advance(10.5);
    EXPECT_EQ(r.out().currentIndex, 1);
}

TEST(CrossfadePlayer, PauseDuringACrossfadeLeavesTheIncomingTrackCurrentAndPaused) {
    Rig r({30, 30}, 10);
    r.start();
    r.at(25);
    r.player->pause();
    EXPECT_FALSE(r.b().playing());
    // At once, not at the next poll: a resume goes on where the incoming track was.
    EXPECT_EQ(r.out().currentIndex, 1);
    EXPECT_NEAR(r.out().position, 5, 0.3);
    r.advance(0.25);
    EXPECT_EQ(r.out().currentIndex, 1);
    EXPECT_FALSE(r.out().isPlaying);
    EXPECT_EQ(r.b().volume(), 1);
    r.player->togglePlay();
    EXPECT_TRUE(r.b().playing());
    EXPECT_FALSE(r.a().playing());
}

TEST(CrossfadePlayer, SeekDuringACrossfadeCancelsItOnlyOutOfTheWindow) {
    struct Case {
        double to;
        bool cancels;
    };
    for (const Case c : {Case{5, true}, Case{19.9, true}, Case{20, false}, Case{22, false}}) {
        SCOPED_TRACE(c.to);
        Rig r({30, 30}, 10);
        r.start();
        r.at(25);
        r.player->seek(c.to);
        EXPECT_EQ(r.out().position, c.to);
        EXPECT_EQ(r.b().playing(), !c.cancels);
        if (c.cancels) {
            EXPECT_EQ(r.a().volume(), 1);
            r.at(30);
            EXPECT_EQ(r.out().currentIndex, 0);
        } else {
            r.at(27.5);
            EXPECT_NEAR(r.b().volume(), 0.75, 1e-9);  // still by the clock
            r.at(30);
            EXPECT_EQ(r.out().currentIndex, 1);
        }
    }
}

TEST(CrossfadePlayer, JumpToTheCurrentIndexPlaysItAgainFromItsStart) {
    Rig r({60, 60}, 10);
    r.start();
    r.at(20);
    r.player->jumpTo(0);
    r.at(20.6);
    EXPECT_EQ(r.b().path(), pathOf(0));
    EXPECT_TRUE(r.b().playing());
    EXPECT_FALSE(r.a().playing());
    r.at(21);
    EXPECT_NEAR(r.out().position, 0.4, 1e-9);
    EXPECT_TRUE(r.indexChanges.empty());
}

TEST(CrossfadePlayer, JumpInsideTheWindowStartsNoCrossfadeWhileTheSwitchFadesOut) {
    Rig r({30, 30, 30}, 10);
    r.start();
    r.at(21);  // a crossfade to index 1 runs
    r.player->jumpTo(2);
    r.at(35);
    EXPECT_EQ(r.out().currentIndex, 2);
    EXPECT_EQ(r.b().path(), pathOf(2));
    EXPECT_TRUE(r.b().playing());
    EXPECT_EQ(r.a().loadCount(), 1);
    EXPECT_EQ(r.b().loadCount(), 2);
    EXPECT_EQ(r.indexChanges, std::vector<int>{2});
}

TEST(CrossfadePlayer, QueueEndIsSignalledOnceUntilAJump) {
    for (const double crossfade : {0.0, 2.0}) {
        SCOPED_TRACE(crossfade);
        Rig r({5, 5}, crossfade);
        r.start();
        r.advance(20);
        EXPECT_EQ(r.queueEnds, 1);
        EXPECT_EQ(r.out().currentIndex, 1);
        const int loads = r.a().loadCount() + r.b().loadCount();
        EXPECT_EQ(loads, 2);  // no crossfade out of the last track

        r.player->play();  // the ended sound ends again at once
        r.advance(20);
        EXPECT_EQ(r.queueEnds, 1);

        r.player->jumpTo(1);
        r.advance(20);
        EXPECT_EQ(r.queueEnds, 2);
    }
}

TEST(CrossfadePlayer, NewRotationStopsBothDecksAndStartsIndexZeroOnDeckA) {
    Rig r({30, 30, 30}, 10);
    r.start();
    r.at(31);
    ASSERT_EQ(r.out().currentIndex, 1);
    ASSERT_TRUE(r.b().playing());
    r.player->setTotalTracks(0);  // an empty rotation changes nothing
    r.loop.runUntilIdle();
    ASSERT_TRUE(r.b().playing());

    r.files.push_back(pathOf(0));
    r.player->setTotalTracks(4);
    r.loop.runUntilIdle();
    EXPECT_FALSE(r.b().playing());
    EXPECT_EQ(r.a().path(), pathOf(0));
    EXPECT_TRUE(r.a().playing());
    EXPECT_EQ(r.out().currentIndex, 0);
    EXPECT_EQ(r.out().position, 0);
    r.advance(0.6);
    EXPECT_EQ(r.a().volume(), 1);
    EXPECT_EQ(r.indexChanges, (std::vector<int>{1, 0}));
}

TEST(CrossfadePlayer, NewRotationSupersedesAJumpMadeInTheSameTurn) {
    for (const bool jumpFirst : {true, false}) {
        SCOPED_TRACE(jumpFirst ? "jump, then rotation" : "rotation, then jump");
        Rig r({30, 30, 30}, 10);
        r.start();
        r.at(10);
        r.files.push_back(pathOf(0));
        if (jumpFirst) r.player->jumpTo(0);
        r.player->setTotalTracks(4);
        if (!jumpFirst) r.player->jumpTo(0);
        r.advance(2);
        EXPECT_EQ(r.a().path(), pathOf(0));
        EXPECT_TRUE(r.a().playing());
        EXPECT_EQ(r.a().volume(), 1);
        // The jump's switch never ran: deck "b" only ever held tracks prepared ahead.
        EXPECT_FALSE(r.b().playing());
        for (const FakeDeck::Call& call : r.b().calls()) EXPECT_NE(call.path, pathOf(0));
        EXPECT_NEAR(r.out().position, 2, 1e-9);
    }
}

TEST(CrossfadePlayer, JumpAndNewRotationDropTheTargetLeftByBack) {
    for (const bool byJump : {true, false}) {
        SCOPED_TRACE(byJump ? "jump" : "new rotation");
        Rig r({60, 60, 60, 60, 60}, 10);
        r.start();
        r.player->jumpTo(3);
        r.at(2);
        r.player->pause();
        r.player->back();  // the next crossfade would go to index 2
        if (byJump) {
            r.player->jumpTo(0);
        } else {
            r.files.push_back(pathOf(0));
            r.player->setTotalTracks(6);
        }
        r.advance(65);  // index 0 from its start, then one crossfade
        EXPECT_EQ(r.out().currentIndex, 1);
    }
}

// ---- the next track, prepared ahead ----

TEST(CrossfadePlayer, BadFilesAreFoundBeforeTheWindowAndTheCrossfadeKeepsItsTime) {
    test::LogCapture log;
    Rig r({20, 20, 20, 20, 20}, 4);
    r.files[1].reset();
    r.media.addBroken(pathOf(2), "cannot decode", /*loadMs=*/500);
    r.media.addBroken(pathOf(3), "cannot decode", /*loadMs=*/500);
    r.start();

    r.at(15.75);  // the last poll before the window
    EXPECT_EQ(log.count("Track 1 has no file"), 1);
    EXPECT_EQ(log.count("Track 2 cannot be played"), 1);
    EXPECT_EQ(log.count("Track 3 cannot be played"), 1);
    EXPECT_EQ(r.b().path(), pathOf(4));
    EXPECT_FALSE(r.b().playing());

    // The crossfade starts at the planned second and runs its whole length by the linear law.
    r.at(16);
    EXPECT_TRUE(r.b().playing());
    for (int poll = 1; poll < 16; ++poll) {
        const double p = poll / 16.0;
        r.at(16 + poll * 0.25);
        EXPECT_NEAR(r.b().volume(), p, 1e-9) << p;
        EXPECT_NEAR(r.a().volume(), 1 - p, 1e-9) << p;
        EXPECT_EQ(r.out().currentIndex, 0) << p;
    }
    r.at(20);
    EXPECT_EQ(r.indexChanges, std::vector<int>{4});
    EXPECT_EQ(r.b().volume(), 1);
}

TEST(CrossfadePlayer, PreparedTrackStaysSilentUntilItsCrossfade) {
    Rig r({30, 30}, 10);
    r.start();
    r.player->mute();
    r.at(1);
    ASSERT_EQ(r.b().path(), pathOf(1));
    EXPECT_TRUE(r.b().muted());  // loaded while muted
    r.player->unmute();
    EXPECT_FALSE(r.b().muted());
    // The player's transport and level are the current track's alone.
    r.player->pause();
    r.player->play();
    r.player->togglePlay();
    r.player->togglePlay();
    r.player->setVolume(0.5);
    for (double t = 1; t < 20; t += 0.05) {
        r.at(t);
        ASSERT_FALSE(r.b().playing()) << t;
        ASSERT_EQ(r.b().volume(), 0) << t;
    }
    r.at(20);
    EXPECT_TRUE(r.b().playing());
    EXPECT_EQ(r.b().loadCount(), 1);
}

TEST(CrossfadePlayer, PreparedTrackIsKeptOrDroppedByWhatChangesTheNextTrack) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> change;
        bool drops;
        int next;  // the track that comes in
    };
    const std::vector<Case> cases{
        {"skip", [](Rig& r) { r.player->skip(); }, false, 3},
        {"seek", [](Rig& r) { r.player->seek(5); }, false, 3},
        {"back", [](Rig& r) { r.player->back(); }, true, 1},
        {"jump", [](Rig& r) { r.player->jumpTo(0); }, true, 0},
        {"new rotation",
         [](Rig& r) {
             r.files.push_back(pathOf(0));
             r.player->setTotalTracks(6);
         },
         true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r({30, 30, 30, 30, 30}, 10);
        r.start();
        r.player->jumpTo(2);
        r.at(2);
        ASSERT_TRUE(r.b().playing());
        ASSERT_EQ(r.a().path(), pathOf(3));  // at once: the track is shorter than the lead
        ASSERT_FALSE(r.a().playing());
        const int loads = r.a().loadCount();
        r.indexChanges.clear();

        c.change(r);
        EXPECT_EQ(r.a().calls().back().op == "unload", c.drops);
        EXPECT_FALSE(r.a().playing());
        while (r.indexChanges.empty() && r.loop.nowMs() < 60'000) r.advance(0.25);
        ASSERT_FALSE(r.indexChanges.empty());
        EXPECT_EQ(r.indexChanges.front(), c.next);
        if (!c.drops) {
            EXPECT_EQ(r.a().loadCount(), loads) << "taken as it was prepared";
        }

        // The track after the new one is prepared in turn.
        r.advance(1);
        const FakeDeck& idle = r.a().playing() ? r.b() : r.a();
        EXPECT_EQ(idle.path(), pathOf(c.next + 1));
        EXPECT_FALSE(idle.playing());
    }
}

// ---- tracks that cannot play ----

TEST(CrossfadePlayer, PassesOverTracksWithoutAFileOrWhoseFileFailsToLoad) {
    struct Case {
        const char* name;
        double crossfade;
        std::set<int> missing, broken;
        std::vector<int> changes;  // of currentIndex, over the whole rotation
    };
    const std::vector<Case> cases{
        {"first without a file", 10, {0}, {}, {1, 2, 3}},
        {"first fails", 10, {}, {0}, {1, 2, 3}},
        {"crossfade target without a file", 10, {1}, {}, {2, 3}},
        {"crossfade target fails", 10, {}, {1}, {2, 3}},
        {"two in a row, one of each", 10, {1}, {2}, {3}},
        {"switch target without a file", 0, {1}, {}, {2, 3}},
        // Found out while preparing ahead, so it is never current.
        {"switch target fails", 0, {}, {1}, {2, 3}},
        {"the last two", 10, {2}, {3}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r({30, 30, 30, 30}, c.crossfade);
        for (const int i : c.missing) r.files[i].reset();
        for (const int i : c.broken) r.media.addBroken(pathOf(i));
        r.start();
        r.advance(200);
        EXPECT_EQ(r.indexChanges, c.changes);
        EXPECT_EQ(r.queueEnds, 1);
        EXPECT_FALSE(r.out().isLoading);
    }
}

TEST(CrossfadePlayer, FailedLoadNeverLeavesIsLoadingSet) {
    Rig r({30, 30}, 0, /*loadMs=*/100);
    r.media.addBroken(pathOf(0), "cannot decode", 100);
    r.files[1].reset();
    r.start();
    EXPECT_TRUE(r.out().isLoading);
    r.advance(1);
    EXPECT_FALSE(r.out().isLoading);
    EXPECT_EQ(r.queueEnds, 0);  // nothing can play: no end to signal
}

TEST(CrossfadePlayer, TrackThatFailsWhilePlayingIsPassedOverAtOnce) {
    Rig r({30, 30, 30}, 10);
    r.start();
    r.at(5);
    r.a().failNow();
    r.loop.runUntilIdle();
    EXPECT_EQ(r.out().currentIndex, 1);
    EXPECT_TRUE(r.b().playing());
}

TEST(CrossfadePlayer, NothingPlayableIsLoggedOnceAndThePlayerWaits) {
    struct Case {
        const char* name;
        std::set<int> missing, broken;
    };
    for (const Case& c : {Case{"no files", {0, 1, 2}, {}}, Case{"all fail", {}, {0, 1, 2}},
                          Case{"mixed", {1}, {0, 2}}}) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        Rig r({30, 30, 30}, 10);
        for (const int i : c.missing) r.files[i].reset();
        for (const int i : c.broken) r.media.addBroken(pathOf(i));
        r.whenQueueEnds = [&r] { r.player->jumpTo(0); };  // the owner starts over
        r.start();
        r.advance(60);
        EXPECT_EQ(log.count("No track of the rotation can be played"), 1);
        EXPECT_EQ(r.queueEnds, 0);
        EXPECT_FALSE(r.out().isLoading);
        EXPECT_FALSE(r.a().playing());
        EXPECT_FALSE(r.b().playing());

        // A jump tries again.
        r.files[1] = pathOf(1);
        r.media.add(pathOf(1), 30);
        r.player->jumpTo(0);
        r.advance(1);
        EXPECT_EQ(r.out().currentIndex, 1);
        EXPECT_TRUE(r.out().isPlaying);
    }
}

// A short track prepared ahead crosses over in half its length, so it becomes
// the current track while it plays and then crosses into the next.
TEST(CrossfadePlayer, TrackShorterThanTwoCrossfadesCrossesOverInHalfItsLength) {
    Rig r({30, 3, 30}, 10);
    r.start();
    r.at(28.4);
    EXPECT_FALSE(r.b().playing());  // not yet: the window is 1.5 s
    r.at(28.5);
    EXPECT_TRUE(r.b().playing());
    r.at(30);
    EXPECT_EQ(r.out().currentIndex, 1);
    EXPECT_TRUE(r.b().playing());
    EXPECT_DOUBLE_EQ(r.b().volume(), 1);
    r.at(31.5);  // and straight on into the next, over what is left of it
    EXPECT_EQ(r.out().currentIndex, 2);
    EXPECT_EQ(r.indexChanges, (std::vector<int>{1, 2}));

    // Skip onto it moves just before its shorter window: it comes in as soon.
    Rig s({30, 3, 30}, 10);
    s.start();
    s.at(5);
    s.player->skip();
    s.at(5.5);
    EXPECT_TRUE(s.b().playing());
    s.at(7);
    EXPECT_EQ(s.out().currentIndex, 1);
}

// Not loaded by the time the window opens, it cannot be measured: it ends under
// the usual crossfade, which completes on an ended track that gives way at once.
TEST(CrossfadePlayer, TrackShorterThanItsCrossfadeDoesNotLeaveThePlayerOnItsEnd) {
    Rig r({30, 3, 30}, 10, /*loadMs=*/21'000);
    r.start();  // plays from 21 s; the next one is prepared from then and loaded at 42 s
    r.at(46);  // the incoming short track played from 42 s and has ended under the crossfade
    EXPECT_FALSE(r.b().playing());
    EXPECT_EQ(r.out().currentIndex, 0);
    r.at(51);  // the crossfade completes on an ended track, which gives way at once
    EXPECT_EQ(r.out().currentIndex, 2);
    EXPECT_EQ(r.a().path(), pathOf(2));  // loading, to play once loaded
}

// ---- lookups that complete later, teardown ----

TEST(CrossfadePlayer, LookupThatCompletesLaterIsDroppedWhenAJumpCameFirst) {
    Rig r({30, 30, 30}, 10);
    r.deferLookups();
    r.start();
    auto& lookups = r.lookups;
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_FALSE(r.out().isLoading);  // nothing handed to a deck yet
    r.player->jumpTo(2);
    r.advance(0.6);
    ASSERT_EQ(lookups.size(), 2u);
    EXPECT_EQ(lookups[1].first, 2);

    lookups[0].second.resolve(pathOf(0));
    r.loop.runUntilIdle();
    EXPECT_EQ(r.a().loadCount(), 0);

    lookups[1].second.resolve(pathOf(2));
    r.loop.runUntilIdle();
    EXPECT_EQ(r.b().path(), pathOf(2));
    EXPECT_EQ(r.out().currentIndex, 2);
}

TEST(CrossfadePlayer, PreparationLookupThatCompletesAfterAJumpIsDropped) {
    Rig r({30, 30, 30}, 10);
    r.start();
    r.deferLookups();
    r.advance(0.25);  // the first poll prepares index 1 and waits for its lookup
    ASSERT_EQ(r.lookups.size(), 1u);
    EXPECT_EQ(r.lookups[0].first, 1);
    r.player->jumpTo(2);
    r.advance(0.6);
    ASSERT_EQ(r.lookups.size(), 2u);

    r.lookups[0].second.resolve(pathOf(1));
    r.loop.runUntilIdle();
    EXPECT_EQ(r.b().loadCount(), 0);

    r.lookups[1].second.resolve(pathOf(2));
    r.loop.runUntilIdle();
    EXPECT_EQ(r.b().path(), pathOf(2));
    EXPECT_EQ(r.out().currentIndex, 2);
}

// Nothing moves, so nothing wakes the loop: before a rotation, paused, or with
// nothing in the rotation that plays, the player keeps no timer. Played again,
// its poll follows the track and the crossfade comes on time.
TEST(CrossfadePlayer, KeepsNoTimerWhileNothingMoves) {
    const auto wakeUpsOver = [](Rig& r, double seconds) {
        const std::uint64_t before = r.loop.wakeUps();
        r.advance(seconds);
        return r.loop.wakeUps() - before;
    };
    Rig r({60, 60}, 10);
    EXPECT_EQ(wakeUpsOver(r, 600), 0u) << "before the first rotation";

    r.start();
    r.advance(5);
    r.player->pause();
    r.advance(1);  // the deck is paused at once; nothing else is under way
    EXPECT_EQ(wakeUpsOver(r, 600), 0u) << "paused";
    EXPECT_NEAR(r.out().position, 5, 0.3);

    r.player->play();
    r.advance(2);
    EXPECT_NEAR(r.out().position, 7, 0.3);
    r.advance(43 - 0.25);  // the crossfade starts 10 s before the end, at 50 s
    EXPECT_FALSE(r.b().playing());
    r.advance(0.5);
    EXPECT_TRUE(r.b().playing());
    r.advance(10);
    EXPECT_EQ(r.indexChanges, std::vector<int>{1});

    Rig none({30, 30}, 10);
    none.files = {std::nullopt, std::nullopt};
    none.start();
    none.advance(1);
    ASSERT_TRUE(none.player->stalled());
    EXPECT_EQ(wakeUpsOver(none, 600), 0u) << "nothing plays";
}

TEST(CrossfadePlayer, TeardownLeavesNothingToRun) {
    Rig r({30, 30}, 10);
    r.start();
    r.at(25);             // a crossfade runs
    r.player->jumpTo(1);  // and a fade-out
    r.deferLookups();
    r.advance(0.6);  // the switch waits for its lookup
    ASSERT_EQ(r.lookups.size(), 1u);
    int changes = 0;
    r.player->setOnChange([&](const auto&, const auto&) { ++changes; });
    r.a().failNow();  // a report on its way
    r.player.reset();
    r.lookups[0].second.resolve(pathOf(1));
    r.advance(60);
    EXPECT_EQ(changes, 0);
}
