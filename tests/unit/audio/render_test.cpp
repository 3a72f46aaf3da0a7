// lumora-tool render: real files through the crossfade player, mixer decks and
// the offline output into a WAV file, or the sound device in real time,
// measured from their samples.
#include "audio/mp3_source.hpp"
#include "audio_files.hpp"
#include "playback/crossfade_player.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <stdexcept>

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
// crossfade. Files that cannot play between the two change nothing: they are
// passed over before the crossfade is due, so it starts on time and lasts its
// full length.
TEST(Render, CrossfadesTwoFilesByTheLinearLaw) {
    test::TempDir dir;
    const auto a = test::makeTone(dir.path(), "a.mp3", {.seconds = 10, .hz = 440});
    const auto b = test::makeTone(dir.path(), "b.mp3", {.seconds = 10, .hz = 1000});
    std::string badFiles;
    int bad = 0;
    for (const test::BadFile& file : test::makeBadFiles(dir.path())) {
        if (file.what != "missing" && file.what != "zero bytes" && file.what != "random bytes") continue;
        badFiles += fmt::format(" '{}'", file.path.string());
        ++bad;
    }
    ASSERT_EQ(bad, 3);

    for (const std::string& between : {std::string(), badFiles}) {
        SCOPED_TRACE(between.empty() ? "next to each other" : "a missing, an empty and a random-bytes file between");
        const auto mix = dir.path() / "mix.wav";
        ASSERT_EQ(render(fmt::format("--crossfade 4 --out '{}' '{}'{} '{}'", mix.string(), a.string(), between,
                                     b.string())),
                  0);
        int rate = 0;
        const test::Frames out = test::readWav(mix, &rate);
        ASSERT_EQ(rate, kRate);
        EXPECT_NEAR(static_cast<double>(out.size() / 2) / kRate, 16.0, 0.1) << "10 s + 10 s, 4 s of them together";

        const auto level = [&](double hz, std::size_t from, std::size_t count) {
            return test::toneLevel(out, kRate, hz, from, count);
        };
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
        const std::size_t aEnded =
            first([&](std::size_t at) { return at > heard && level(440, at, 10 * kMs) < 0.01 * fullA; });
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
        EXPECT_LE(test::largestStep(out, 0, out.size() / 2),
                  (fullA * 2 * M_PI * 440 + fullB * 2 * M_PI * 1000) / kRate * 1.1);
    }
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

// With --realtime the rotation goes through the sound device at real-time pace,
// here SDL's disk driver, which writes what the device got at the rate the JSON
// line tells. The crossfade begins at the first position poll at most 1 s
// before the end of the first tone, so the two sound for 2 + 2 - 1 s and up to
// one poll more; no dropout, no click.
TEST(Render, PlaysInRealTimeThroughTheDevice) {
    test::TempDir dir;
    const auto a = test::makeTone(dir.path(), "a.mp3", {.seconds = 2, .hz = 440});
    const auto b = test::makeTone(dir.path(), "b.mp3", {.seconds = 2, .hz = 1000});
    const auto device = dir.path() / "device";
    const auto realtime = [&](const std::string& arguments, int& status) {
        std::filesystem::remove(device);
        const std::string command = fmt::format("SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='{}' '{}' render {} 2>/dev/null",
                                                device.string(), LUMORA_TOOL, arguments);
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) throw std::runtime_error("cannot run " + command);
        std::string out;
        for (int c; (c = std::fgetc(pipe)) != EOF;) out += static_cast<char>(c);
        status = WEXITSTATUS(pclose(pipe));
        return out;
    };
    const std::string files = fmt::format("'{}' '{}'", a.string(), b.string());

    int status = -1;
    const std::string line = realtime("--realtime --crossfade 1 " + files, status);
    ASSERT_EQ(status, 0);
    const auto json = nlohmann::json::parse(line);
    EXPECT_EQ(json.at("underruns"), 0);
    EXPECT_TRUE(json.at("ended"));
    const int rate = json.at("rate");
    const test::Frames out = test::readRaw(device);
    std::size_t first = 0;
    while (first < out.size() / 2 && std::abs(out[2 * first]) <= 0.01f) ++first;
    const std::size_t span = test::soundingSpan(out, 0.01f);
    ASSERT_GT(span, static_cast<std::size_t>(rate));
    EXPECT_GE(static_cast<double>(span) / rate, 3.0 - 0.1);
    EXPECT_LE(static_cast<double>(span) / rate, 3.0 + playback::CrossfadePlayer::kPollMs / 1000.0 + 0.1);
    EXPECT_GE(json.at("seconds").get<double>(), static_cast<double>(span) / rate);
    // Each at its full level: the first after its fade-in, the second before its end.
    const double fullA = test::toneLevel(out, rate, 440, first + rate * 3 / 4, rate / 4);
    const double fullB = test::toneLevel(out, rate, 1000, first + span - rate * 3 / 4, rate / 2);
    EXPECT_NEAR(fullA, 0.5, 0.05);
    EXPECT_NEAR(fullB, 0.5, 0.05);
    EXPECT_LE(test::largestStep(out, 0, out.size() / 2), (fullA * 2 * M_PI * 440 + fullB * 2 * M_PI * 1000) / rate * 1.1);

    // --seconds stops it early.
    const auto stopped = nlohmann::json::parse(realtime("--realtime --seconds 1 --crossfade 1 " + files, status));
    ASSERT_EQ(status, 0);
    EXPECT_NEAR(stopped.at("seconds").get<double>(), 1.0, 0.2);
    EXPECT_FALSE(stopped.at("ended"));

    const std::string wrongs[] = {"--seconds 0", "--seconds -2", "--seconds x", "--seconds nan", "--seconds",
                                  "--out " + (dir.path() / "mix.wav").string()};
    for (const std::string& wrong : wrongs) {
        SCOPED_TRACE(wrong);
        EXPECT_EQ(realtime("--realtime --crossfade 1 " + files + " " + wrong, status), "");
        EXPECT_EQ(status, 2);
        EXPECT_FALSE(std::filesystem::exists(device)) << "refused before the device opened";
    }
}
