// The device output through SDL's disk driver, which writes what the device
// would play (stereo float at the engine's rate) to a file, in real time.
#include "audio/audio_engine.hpp"
#include "audio/sdl_output.hpp"
#include "audio_files.hpp"
#include "base/event_loop.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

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

// ---- the output chosen by name ----

namespace {

constexpr const char* kMissingWarning =
    "[WARN] [audio] The chosen sound output is not available; playing through the default output";

// The disk driver lists one output: its own, opened by name like any other.
TEST_F(SdlOutputTest, PlaysThroughTheChosenOutputByNameAndThroughTheDefaultWhileItIsMissing) {
    test::LogCapture log;
    std::atomic<int> told{0};
    audio::SdlOutput output(engine, /*inUse=*/true, "Placa USB", audio::sdlOutputDevices(), [&] { ++told; });
    EXPECT_TRUE(output.isOpen());
    EXPECT_TRUE(output.chosenMissing());
    EXPECT_EQ(told, 1);
    EXPECT_EQ(log.count(kMissingWarning + std::string(" Placa USB")), 1);

    const std::vector<std::string> names = output.outputs();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(std::ranges::count(names, "Placa USB"), 0);

    auto voice = engine.open(test::makeTone(dir.path(), "long.mp3", {.seconds = 10}), {}, {});
    const Timer look = loop.every(20, [] {});  // the conditions below change on other threads
    output.choose(names[0]);  // the music moves to it at once
    EXPECT_FALSE(output.chosenMissing());
    EXPECT_EQ(told, 2);
    ASSERT_TRUE(loop.runUntil([&] { return output.opens() == 2; }, 5000));
    ASSERT_TRUE(loop.runUntil([&] { return test::loudFrames(test::readRaw(device), 0.25f) > kRate / 4; }, 5000));

    output.choose("Placa USB");
    EXPECT_TRUE(output.chosenMissing());
    ASSERT_TRUE(loop.runUntil([&] { return output.opens() == 3; }, 5000));
    EXPECT_TRUE(output.isOpen());
    EXPECT_EQ(log.count(kMissingWarning), 2);
    output.choose("");  // the system's default is never missing
    EXPECT_FALSE(output.chosenMissing());
}

// Outputs by name over SDL's one disk device: each plays through it, and one
// can be unplugged (its device stops calling back for good and its name leaves
// the list) and plugged back. It keeps what was played, in order, with the
// output and the time of each block.
class PluggableOutputs : public audio::OutputDevices {
public:
    using Clock = std::chrono::steady_clock;
    struct Block {
        std::string output;
        Clock::time_point at;
    };

    explicit PluggableOutputs(std::set<std::string> present) : present_(std::move(present)) {}

    void unplug(const std::string& name) {
        std::lock_guard lock(mutex_);
        present_.erase(name);
        for (auto& [id, route] : routes_)
            if (route->output == name) route->dead = true;
    }
    void plugIn(const std::string& name) {
        std::lock_guard lock(mutex_);
        present_.insert(name);
    }
    std::vector<Block> blocks() const {
        std::lock_guard lock(mutex_);
        return blocks_;
    }
    test::Frames played() const {
        std::lock_guard lock(mutex_);
        return played_;
    }
    // Seconds played through that output.
    double secondsOn(const std::string& name) const {
        std::lock_guard lock(mutex_);
        return static_cast<double>(std::ranges::count(blocks_, name, &Block::output)) * kFrames / kRate;
    }
    std::string lastOutput() const {
        std::lock_guard lock(mutex_);
        return blocks_.empty() ? "none" : blocks_.back().output;
    }

    std::vector<std::string> names() override {
        std::lock_guard lock(mutex_);
        return {present_.begin(), present_.end()};
    }
    std::uint32_t open(const std::string& name, const audio::DeviceFormat& format, std::string& error) override {
        std::unique_lock lock(mutex_);
        if (!name.empty() && !present_.contains(name)) {
            error = "No such device";
            return 0;
        }
        auto route = std::make_unique<Route>(Route{this, name, format});
        audio::DeviceFormat outer = format;
        outer.callback = &PluggableOutputs::pull;
        outer.userdata = route.get();
        lock.unlock();  // the device may call back at once
        const std::uint32_t id = sdl_->open("", outer, error);
        lock.lock();
        if (id != 0) routes_.emplace(id, std::move(route));
        return id;
    }
    bool lost(std::uint32_t device) override {
        {
            std::lock_guard lock(mutex_);
            if (routes_.at(device)->dead) return true;
        }
        return sdl_->lost(device);
    }
    void close(std::uint32_t device) override {
        sdl_->close(device);
        std::lock_guard lock(mutex_);
        routes_.erase(device);
    }

private:
    static constexpr int kFrames = 1024;
    struct Route {
        PluggableOutputs* self;
        std::string output;
        audio::DeviceFormat inner;
        bool dead = false;
    };
    static void pull(void* userdata, std::uint8_t* stream, int bytes) {
        auto& route = *static_cast<Route*>(userdata);
        std::lock_guard lock(route.self->mutex_);
        if (route.dead) {
            std::fill_n(stream, bytes, std::uint8_t{0});
            return;
        }
        route.inner.callback(route.inner.userdata, stream, bytes);
        const auto* samples = reinterpret_cast<const float*>(stream);
        route.self->played_.insert(route.self->played_.end(), samples, samples + bytes / sizeof(float));
        route.self->blocks_.push_back({route.output, Clock::now()});
    }

    std::unique_ptr<audio::OutputDevices> sdl_ = audio::sdlOutputDevices();
    mutable std::mutex mutex_;
    std::set<std::string> present_;
    std::map<std::uint32_t, std::unique_ptr<Route>> routes_;  // open devices, by SDL's id
    std::vector<Block> blocks_;
    test::Frames played_;
};

TEST_F(SdlOutputTest, AnOutputUnpluggedWhilePlayingHandsTheMusicToTheDefaultAndTakesItBackAtTheNextTrackChange) {
    test::LogCapture log;
    auto devices = std::make_unique<PluggableOutputs>(std::set<std::string>{"Alto-falantes", "Placa USB"});
    PluggableOutputs& outputs = *devices;
    std::atomic<int> told{0};
    audio::SdlOutput output(engine, /*inUse=*/true, "Placa USB", std::move(devices), [&] { ++told; });
    auto voice = engine.open(test::makeTone(dir.path(), "long.mp3", {.seconds = 20}), {}, {});
    const Timer look = loop.every(20, [] {});  // the conditions below change on other threads
    ASSERT_TRUE(loop.runUntil([&] { return outputs.secondsOn("Placa USB") > 0.5; }, 5000));
    output.trackChanged();  // on the chosen output already: nothing moves
    EXPECT_FALSE(output.chosenMissing());
    EXPECT_EQ(log.count(kMissingWarning), 0);

    outputs.unplug("Placa USB");
    ASSERT_TRUE(loop.runUntil([&] { return outputs.secondsOn("") > 0.5; }, 5000));
    EXPECT_TRUE(output.chosenMissing());
    EXPECT_EQ(told, 1);
    EXPECT_EQ(log.count(kMissingWarning + std::string(" Placa USB")), 1);

    // Back again, it waits for the next track change: a few of the watchdog's turns go by first.
    outputs.plugIn("Placa USB");
    loop.runUntil([] { return false; }, 4 * audio::SdlOutput::kWatchMs);
    EXPECT_EQ(outputs.lastOutput(), "");
    EXPECT_TRUE(output.chosenMissing());
    output.trackChanged();
    ASSERT_TRUE(loop.runUntil([&] { return outputs.lastOutput() == "Placa USB"; }, 5000));
    EXPECT_FALSE(output.chosenMissing());
    EXPECT_EQ(told, 2);
    EXPECT_EQ(output.opens(), 3);
    output.setInUse(false);  // nothing more is pulled while it is measured

    // No silence near the device's own limit at either move, and the music
    // went on where it was: the sine has no jump.
    const auto blocks = outputs.blocks();
    auto longest = PluggableOutputs::Clock::duration::zero();
    for (std::size_t i = 1; i < blocks.size(); ++i) longest = std::max(longest, blocks[i].at - blocks[i - 1].at);
    EXPECT_LT(longest, std::chrono::milliseconds(audio::SdlOutput::kStallMs));
    const test::Frames played = outputs.played();
    EXPECT_LT(test::largestStep(played, 0, played.size() / 2), 0.05f);  // a 440 Hz sine at 0.5 steps by 0.031 at most
}

} // namespace
