// The device output through SDL's disk driver, which writes what the device
// would play (stereo float at the engine's rate) to a file, in real time.
#include "audio/audio_engine.hpp"
#include "audio/sdl_output.hpp"
#include "audio_files.hpp"
#include "base/event_loop.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace lumora;

namespace {

constexpr int kRate = 44100;

class SdlOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", device.string().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
    }

    test::TempDir dir;
    std::filesystem::path device = dir.path() / "device";
    RunLoop loop;
    audio::AudioEngine engine{loop, kRate};
};

} // namespace

TEST_F(SdlOutputTest, PlaysAFileToTheEndThroughTheDevice) {
    bool ended = false;
    {
        audio::SdlOutput output(engine);
        ASSERT_TRUE(output.isOpen());
        audio::VoiceEvents events;
        events.onEnded = [&] { ended = true; };
        auto voice = engine.open(test::makeTone(dir.path(), "tone.mp3", {.seconds = 0.5}), {}, events);
        EXPECT_TRUE(loop.runUntil([&] { return ended; }, 5000));
    }
    const auto written = test::readRaw(device);
    EXPECT_NEAR(test::soundingSpan(written, 0.2f), 0.5 * kRate, 0.003 * kRate);
    EXPECT_NEAR(test::loudFrames(written, 0.25f), 0.5 * kRate * 2 / 3, 0.03 * kRate);
}

// A device that fails (here: writes to /dev/full are refused) is closed and
// opened again until it works, and the sound goes on.
TEST_F(SdlOutputTest, ReopensAFailedDeviceAndPlaysOn) {
    const auto file = dir.path() / "written";
    std::filesystem::create_symlink("/dev/full", device);
    audio::SdlOutput output(engine);
    auto voice = engine.open(test::makeTone(dir.path(), "long.mp3", {.seconds = 6}), {}, {});
    const Timer look = loop.every(20, [] {});  // the conditions below change on other threads
    ASSERT_TRUE(loop.runUntil([&] { return output.opens() >= 2; }, 5000)) << "the failure was not noticed";

    const auto replacement = dir.path() / "replacement";
    std::filesystem::create_symlink(file, replacement);
    std::filesystem::rename(replacement, device);
    ASSERT_TRUE(loop.runUntil([&] { return std::filesystem::exists(file) && test::loudFrames(test::readRaw(file), 0.25f) > kRate / 4; }, 5000));
    EXPECT_TRUE(output.isOpen());
    // The file holds at least 3/8 s of the tone (a sine is above half its peak 2/3 of the time).
    EXPECT_GT(voice->position(), 0.375);
}

// Out of use the device is closed, so neither SDL's thread nor the watchdog
// wakes; put in use it opens at once, and a voice played again fades in as
// after any pause: the sound comes back where it was, without a click.
TEST_F(SdlOutputTest, ClosesTheDeviceOutOfUseAndOpensItTheMomentSomethingIsMeantToSound) {
    audio::SdlOutput output(engine, /*inUse=*/false);
    const Timer look = loop.every(20, [] {});  // the conditions below change on other threads
    loop.runUntil([] { return false; }, 300);
    EXPECT_FALSE(output.isOpen());
    EXPECT_FALSE(std::filesystem::exists(device));

    auto voice = engine.open(test::makeTone(dir.path(), "long.mp3", {.seconds = 10}), {}, {});
    output.setInUse(true);
    const auto sounded = [&] { return std::filesystem::exists(device) && test::loudFrames(test::readRaw(device), 0.25f) > kRate / 4; };
    ASSERT_TRUE(loop.runUntil(sounded, 5000));

    voice->pause();
    output.setInUse(false);
    ASSERT_TRUE(loop.runUntil([&] { return !output.isOpen(); }, 3 * audio::SdlOutput::kIdleCloseMs));
    const double pausedAt = voice->position();

    voice->play();
    output.setInUse(true);
    ASSERT_TRUE(loop.runUntil(sounded, 5000));  // the device starts its file afresh when it opens
    EXPECT_EQ(output.opens(), 2);
    const auto written = test::readRaw(device);
    EXPECT_LT(test::largestStep(written, 0, written.size() / 2), 0.05f);  // a 440 Hz sine at 0.5 steps by 0.031 at most
    EXPECT_GT(voice->position(), pausedAt);
    EXPECT_LT(voice->position(), pausedAt + 2);
}
