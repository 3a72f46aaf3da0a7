// lumora-tool render: real files through the crossfade player, mixer decks and
// the offline output, into a WAV file, measured from its samples.
#include "audio/mp3_source.hpp"
#include "audio_files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fmt/format.h>

using namespace lumora;

namespace {

constexpr int kRate = 44100;
constexpr std::size_t kMs = kRate / 1000;

int render(const std::string& arguments) {
    return std::system(fmt::format("'{}' render {} 2>/dev/null", LUMORA_TOOL, arguments).c_str());
}

double dB(double ratio) { return 20 * std::log10(ratio); }

} // namespace

// Over the last 4 s of the first file the second rises as the first falls, each
// following the linear law: at every 250 ms poll the player sets the incoming
// deck to p and the outgoing one to 1 - p, p being the elapsed share of the
// crossfade.
TEST(Render, CrossfadesTwoFilesByTheLinearLaw) {
    test::TempDir dir;
    const auto a = test::makeTone(dir.path(), "a.mp3", {.seconds = 10, .hz = 440});
    const auto b = test::makeTone(dir.path(), "b.mp3", {.seconds = 10, .hz = 1000});
    const auto mix = dir.path() / "mix.wav";
    ASSERT_EQ(render(fmt::format("--crossfade 4 --out '{}' '{}' '{}'", mix.string(), a.string(), b.string())), 0);
    int rate = 0;
    const test::Frames out = test::readWav(mix, &rate);
    ASSERT_EQ(rate, kRate);
    EXPECT_NEAR(static_cast<double>(out.size() / 2) / kRate, 16.0, 0.1) << "10 s + 10 s, 4 s of them together";

    const auto level = [&](double hz, std::size_t from, std::size_t count) { return test::toneLevel(out, kRate, hz, from, count); };
    const auto first = [&](auto&& holds) {
        std::size_t at = 0;
        while (at + 10 * kMs < out.size() / 2 && !holds(at)) at += 10 * kMs;
        return at;
    };
    const double fullA = level(440, 2 * kRate, kRate);
    const double fullB = level(1000, 13 * kRate, kRate);
    // The incoming file is heard from the first poll after the crossfade began;
    // the outgoing one is gone when it has played to its end.
    const std::size_t heard = first([&](std::size_t at) { return level(1000, at, 10 * kMs) > 0.02 * fullB; });
    const std::size_t began = heard - 250 * kMs;
    const std::size_t aEnded = first([&](std::size_t at) { return at > heard && level(440, at, 10 * kMs) < 0.01 * fullA; });
    const double length = static_cast<double>(aEnded - began) / kRate;
    EXPECT_NEAR(static_cast<double>(began) / kRate, 6.0, 0.1);
    EXPECT_NEAR(length, 4.0, 0.1);

    for (int poll : {1, 3, 4, 6, 7, 9, 10, 12, 13, 15}) {
        SCOPED_TRACE(fmt::format("poll {} of the crossfade", poll));
        const double p = std::min(1.0, poll * 0.25 / length);
        // Between this poll and the next, after the short ramp of the change.
        const std::size_t from = began + (poll * 250 + 25) * kMs;
        const std::size_t count = 215 * kMs;
        EXPECT_NEAR(dB(level(1000, from, count) / fullB), dB(p), 1.0);
        EXPECT_NEAR(dB(level(440, from, count) / fullA), dB(1 - p), 1.0);
    }
    // No click anywhere: no step beyond what the two tones make together.
    EXPECT_LE(test::largestStep(out, 0, out.size() / 2), (fullA * 2 * M_PI * 440 + fullB * 2 * M_PI * 1000) / kRate * 1.1);
}

// Each bad file in a rotation is passed over, wherever it stands: the good
// files play in their order, with no long silence, and the render ends.
TEST(Render, PassesOverFilesThatCannotPlay) {
    test::TempDir dir;
    const auto bad = test::makeBadFiles(dir.path());
    const double tones[] = {330, 550, 770};
    std::vector<std::string> rotation{bad[0].path.string()};
    for (std::size_t i = 0; i < 3; ++i) {
        rotation.push_back(test::makeTone(dir.path(), fmt::format("good{}.mp3", i), {.seconds = 2, .hz = tones[i]}).string());
        for (std::size_t j = 1 + 2 * i; j < std::min(bad.size(), 3 + 2 * i); ++j) rotation.push_back(bad[j].path.string());
    }
    rotation.push_back(bad[0].path.string());  // last as well
    std::string files;
    for (const auto& file : rotation) files += " '" + file + "'";
    const auto mix = dir.path() / "mix.wav";
    ASSERT_EQ(render(fmt::format("--crossfade 0.5 --out '{}'{}", mix.string(), files)), 0);
    const test::Frames out = test::readWav(mix);

    // Where each good file sounds at its full level, in 100 ms windows.
    std::size_t previous = 0;
    for (double hz : tones) {
        SCOPED_TRACE(hz);
        std::size_t loud = 0;
        std::size_t firstLoud = 0;
        for (std::size_t at = 0; at + 100 * kMs < out.size() / 2; at += 100 * kMs) {
            if (test::toneLevel(out, kRate, hz, at, 100 * kMs) < 0.4) continue;
            if (loud++ == 0) firstLoud = at;
        }
        EXPECT_GE(loud, 10u) << "a good file plays";
        EXPECT_GE(firstLoud, previous) << "in its order";
        previous = firstLoud;
    }
    // Silence between the good files is short: at most the switches' fades.
    std::size_t quiet = 0;
    std::size_t longestQuiet = 0;
    for (std::size_t i = 0; i < out.size() / 2; ++i) {
        quiet = std::abs(out[2 * i]) < 0.01f ? quiet + 1 : 0;
        longestQuiet = std::max(longestQuiet, quiet);
    }
    EXPECT_LT(longestQuiet, 1500 * kMs);
    EXPECT_LT(static_cast<double>(out.size() / 2) / kRate, 3 * 2 + 4.0);
}

TEST(Render, RefusesBadArgumentsAndAllBadFiles) {
    test::TempDir dir;
    const auto tone = test::makeTone(dir.path(), "tone.mp3").string();
    const auto mix = (dir.path() / "mix.wav").string();
    EXPECT_EQ(WEXITSTATUS(render("--out " + mix + " " + tone)), 2) << "no crossfade";
    EXPECT_EQ(WEXITSTATUS(render("--crossfade -1 --out " + mix + " " + tone)), 2);
    EXPECT_EQ(WEXITSTATUS(render("--crossfade 1 " + tone)), 2) << "no output";
    EXPECT_EQ(WEXITSTATUS(render("--crossfade 1 --out " + mix)), 2) << "no files";
    EXPECT_EQ(WEXITSTATUS(render("--crossfade 1 --out " + mix + " " + (dir.path() / "missing.mp3").string())), 1);
}
