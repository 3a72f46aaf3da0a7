// The engine in real time: through the device output with SDL's disk driver
// (which paces like a sound card and writes what it would have played), with
// sources that stall the way a slow disk or a busy machine does. Nothing here
// waits for the decoder the way the offline output does.
#include "audio/audio_engine.hpp"
#include "audio/mp3_source.hpp"
#include "audio/sdl_output.hpp"
#include "audio_files.hpp"
#include "base/event_loop.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <numbers>
#include <set>
#include <thread>

using namespace lumora;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 44100;
constexpr double kAmplitude = 0.5;

// The largest step between two samples of a sine of this pitch (and a little
// more for the few milliseconds of a fade).
float ownStep(double hz) { return static_cast<float>(kAmplitude * 2 * std::numbers::pi * hz / kRate * 1.1); }

// What the stalling sources do, set by the test, keyed by file name.
struct Stalls {
    std::mutex mutex;
    std::map<std::string, std::chrono::milliseconds> openDelay;
    std::set<std::string> held;  // reads of these files wait
    std::atomic<int> closed{0};

    bool isHeld(const std::string& name) {
        std::lock_guard lock(mutex);
        return held.count(name) != 0;
    }
    void hold(std::set<std::string> names) {
        std::lock_guard lock(mutex);
        held = std::move(names);
    }
};

class StallingSource final : public audio::Source {
public:
    StallingSource(const std::string& path, Stalls& stalls) : stalls_(stalls), name_(std::filesystem::path(path).filename()) {
        std::chrono::milliseconds delay{0};
        {
            std::lock_guard lock(stalls.mutex);
            if (auto it = stalls.openDelay.find(name_); it != stalls.openDelay.end()) delay = it->second;
        }
        std::this_thread::sleep_for(delay);
        inner_ = std::make_unique<audio::Mp3Source>(path);
    }
    ~StallingSource() override { ++stalls_.closed; }

    int rate() const noexcept override { return inner_->rate(); }
    std::int64_t lengthFrames() const noexcept override { return inner_->lengthFrames(); }
    std::size_t read(float* out, std::size_t frames) override {
        while (stalls_.isHeld(name_)) std::this_thread::sleep_for(1ms);
        return inner_->read(out, frames);
    }
    void seek(std::int64_t frame) override { inner_->seek(frame); }

private:
    Stalls& stalls_;
    const std::string name_;
    std::unique_ptr<audio::Mp3Source> inner_;
};

class RealtimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", device.string().c_str(), 1);
        output = std::make_unique<audio::SdlOutput>(engine);
    }
    void TearDown() override {
        output.reset();
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
    }

    std::filesystem::path tone(const std::string& name, double seconds, double hz) {
        return test::makeTone(dir.path(), name, {.seconds = seconds, .hz = hz, .amplitude = kAmplitude});
    }
    // Runs the loop in real time until `done` holds.
    bool until(const std::function<bool()>& done, std::int64_t timeoutMs = 10000) {
        const Timer look = loop.every(10, [] {});  // what is awaited changes on other threads
        return loop.runUntil(done, timeoutMs);
    }
    void wait(std::chrono::milliseconds time) {
        const auto end = std::chrono::steady_clock::now() + time;
        until([&] { return std::chrono::steady_clock::now() >= end; });
    }
    test::Frames heard() {
        output.reset();  // the device file is complete once closed
        return test::readRaw(device);
    }

    test::TempDir dir;
    std::filesystem::path device = dir.path() / "device";
    Stalls stalls;
    RunLoop loop;
    audio::AudioEngine engine{loop, kRate, [this](const std::string& path) { return std::make_unique<StallingSource>(path, stalls); }};
    std::unique_ptr<audio::SdlOutput> output;
};

// Opening a file takes as long as it takes (here 2.5 s, longer than a voice's
// ring lasts); the track that plays meanwhile must not notice.
TEST_F(RealtimeTest, AStalledOpenOfTheIncomingTrackLeavesThePlayingOneContinuous) {
    const auto playing = tone("playing.mp3", 6, 440);
    const auto incoming = tone("incoming.mp3", 3, 880);
    stalls.openDelay["incoming.mp3"] = 2500ms;
    auto a = engine.open(playing, {}, {});
    ASSERT_TRUE(until([&] { return a->position() >= 0.5; }));

    bool loaded = false;
    audio::VoiceEvents events;
    events.onLoaded = [&](double) { loaded = true; };
    auto b = engine.open(incoming, {.autoplay = false}, events);
    ASSERT_TRUE(until([&] { return loaded; }));
    wait(300ms);

    EXPECT_EQ(engine.stats().underruns, 0u);
    const test::Frames frames = heard();
    ASSERT_GT(frames.size() / 2, static_cast<std::size_t>(3 * kRate));
    const std::size_t firstSound = frames.size() / 2 - test::soundingSpan(frames, 0.01f);
    EXPECT_LE(test::largestStep(frames, firstSound, frames.size() / 2), ownStep(440)) << "the playing track broke off";
}

// A file that cannot be read for longer than the ring lasts: the sound fades
// out and back in (no click), the gap is counted, and the position told is
// the position heard.
TEST_F(RealtimeTest, AStalledReadFadesAGapAndThePositionIsTheOneHeard) {
    auto a = engine.open(tone("slow.mp3", 8, 440), {}, {});
    ASSERT_TRUE(until([&] { return a->position() >= 0.5; }));
    stalls.hold({"slow.mp3"});
    ASSERT_TRUE(until([&] { return engine.stats().underruns == 1; }, 5000));
    wait(500ms);
    stalls.hold({});
    const double restartedAt = a->position();
    ASSERT_TRUE(until([&] { return a->position() >= restartedAt + 1; }));
    const double position = a->position();
    const auto stats = engine.stats();

    const test::Frames frames = heard();
    EXPECT_EQ(stats.underruns, 1u);
    EXPECT_LE(test::largestStep(frames, 0, frames.size() / 2), ownStep(440)) << "a click where it ran dry or came back";
    // The gap: the longest silent stretch after the sound began. What was heard
    // before it is the position the voice told once the reads went on.
    const std::size_t total = frames.size() / 2;
    const std::size_t first = total - test::soundingSpan(frames, 0.01f);
    std::size_t gapStart = 0, gapLength = 0;
    for (std::size_t i = first, run = 0; i < total; ++i) {
        run = std::abs(frames[2 * i]) < 1e-4f ? run + 1 : 0;
        if (run > gapLength) {
            gapLength = run;
            gapStart = i + 1 - run;
        }
    }
    EXPECT_GT(static_cast<double>(gapLength) / kRate, 0.4);
    EXPECT_NEAR(static_cast<double>(gapStart - first) / kRate, restartedAt, 0.05);
    EXPECT_GT(position, restartedAt);
}

// While the reads of every file are held: one voice is paused, one sought,
// one let go. Each request takes effect, and the voice let go is freed.
TEST_F(RealtimeTest, PauseSeekAndUnloadDuringAStallComplete) {
    auto paused = engine.open(tone("paused.mp3", 8, 440), {.gain = 0.3}, {});
    auto sought = engine.open(tone("sought.mp3", 8, 660), {.gain = 0.3}, {});
    auto dropped = engine.open(tone("dropped.mp3", 8, 880), {.gain = 0.3}, {});
    ASSERT_TRUE(until([&] { return paused->position() >= 0.3 && sought->position() >= 0.3 && dropped->position() >= 0.3; }));
    stalls.hold({"paused.mp3", "sought.mp3", "dropped.mp3"});
    ASSERT_TRUE(until([&] { return engine.stats().underruns >= 3; }, 5000));

    paused->pause();
    const double pausedAt = paused->position();
    sought->seek(5);
    dropped.reset();
    wait(200ms);
    EXPECT_EQ(stalls.closed.load(), 0) << "still held";
    stalls.hold({});

    EXPECT_TRUE(until([&] { return stalls.closed.load() == 1; }, 3000)) << "the voice let go was never freed";
    ASSERT_TRUE(until([&] { return sought->position() > 5.2; }, 3000));
    EXPECT_LT(sought->position(), 6.5);
    EXPECT_DOUBLE_EQ(paused->position(), pausedAt);
    EXPECT_FALSE(paused->playing());
}

} // namespace
