// The mixer alone, fed by hand in place of the decoder thread, so that the
// moments that are races on a real machine (a ring running dry, a seek marker
// arriving while the mixer reads) happen exactly where the test puts them.
#include "audio/mixer.hpp"
#include "audio_files.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

using namespace lumora;
using audio::Marker;
using audio::Mixer;
using audio::VoiceState;

namespace {

constexpr int kRate = 44100;
constexpr double kHz = 440;
constexpr float kAmplitude = 0.5f;
// The largest step between two samples of the sine itself.
const float kOwnStep = static_cast<float>(kAmplitude * 2 * std::numbers::pi * kHz / kRate);

// Stands in for the decoder's wake-up; a test can act at the moment the mixer calls it.
struct ScriptedWake final : audio::Wake {
    std::function<void()> once;
    void wake() noexcept override {
        if (auto fn = std::exchange(once, nullptr)) fn();
    }
};

class MixerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(mixer.send({Mixer::Command::Add, &voice})); }

    // What the decoder does for a seek: the Start marker first, then the frames.
    void start(std::uint32_t generation, std::int64_t position) {
        ASSERT_TRUE(voice.markers.push({Marker::Start, generation, voice.frames.writeIndex(), position}));
        fed = position;
    }
    // The sine, continuing from where the last feed stopped, scaled by `sign`.
    void feed(std::size_t frames, float sign = 1) {
        std::vector<float> block(frames * 2);
        for (std::size_t i = 0; i < frames; ++i) {
            const auto at = static_cast<double>(fed + static_cast<std::int64_t>(i));
            block[2 * i] = block[2 * i + 1] = sign * kAmplitude * static_cast<float>(std::sin(2 * std::numbers::pi * kHz * at / kRate));
        }
        ASSERT_GE(voice.frames.writable(), block.size());
        voice.frames.write(block.data(), block.size());
        fed += static_cast<std::int64_t>(frames);
    }
    test::Frames render(std::size_t frames) {
        test::Frames out(frames * 2);
        mixer.render(out.data(), frames);
        played.insert(played.end(), out.begin(), out.end());
        return out;
    }
    std::int64_t position() const { return voice.positionFrames.load(); }

    ScriptedWake wake;
    Mixer mixer{kRate, wake};
    VoiceState voice{"", {}, 2 * kRate, Mixer::fadeFrames(kRate), 1.0f, false, true};
    std::int64_t fed = 0;
    test::Frames played;
};

} // namespace

// A ring that runs dry fades out on the frames held in reserve and holds its
// position there; the voice fades back in once enough frames are back.
TEST_F(MixerTest, RunningDryFadesOutHoldsThePositionAndFadesBackIn) {
    start(0, 0);
    feed(kRate / 2);
    render(kRate / 4);
    EXPECT_EQ(mixer.stats().underruns, 0u);

    render(kRate / 2);  // the decoder is a quarter of a second late
    EXPECT_EQ(mixer.stats().underruns, 1u);
    EXPECT_EQ(position(), kRate / 2) << "the position is where the sound stopped";
    const std::size_t dryAt = kRate / 2;
    EXPECT_LT(test::loudFrames(test::Frames(played.begin() + 2 * (dryAt + 10), played.end()), 0.0f), 1u) << "silent while dry";

    feed(Mixer::kResumeMs * kRate / 1000 / 2);  // a trickle is not enough to sound again
    render(kRate / 10);
    EXPECT_EQ(position(), kRate / 2);

    feed(kRate / 2);
    render(kRate / 4);
    EXPECT_EQ(mixer.stats().underruns, 1u);
    EXPECT_GT(position(), kRate / 2 + kRate / 5);
    EXPECT_LE(test::largestStep(played, 0, played.size() / 2), kOwnStep * 1.1f) << "no click where it ran dry or came back";
}

// Pause, removal and a seek of a voice that has run dry all take effect.
TEST_F(MixerTest, RequestsToAStarvedVoiceComplete) {
    start(0, 0);
    feed(kRate / 10);
    render(kRate / 5);
    ASSERT_EQ(mixer.stats().underruns, 1u);

    // Paused while dry: frames arriving later do not make it sound.
    voice.playing.store(false);
    render(64);
    feed(kRate / 2);
    const std::int64_t pausedAt = position();
    EXPECT_EQ(test::loudFrames(render(kRate / 10), 0.0f), 0u);
    EXPECT_EQ(position(), pausedAt);

    // A seek lands while it is paused, and it plays from there when asked.
    voice.seekGeneration.store(1);
    start(1, 5 * kRate);
    feed(kRate / 2);
    render(64);
    EXPECT_EQ(voice.shownGeneration.load(), 1u);
    EXPECT_EQ(position(), 5 * kRate);
    voice.playing.store(true);
    EXPECT_GT(test::loudFrames(render(kRate / 10), 0.25f), 0u);
    EXPECT_GT(position(), 5 * kRate);

    // Dry again, then taken out: it leaves the mixer at once.
    render(kRate);
    ASSERT_EQ(mixer.stats().underruns, 2u);
    ASSERT_TRUE(mixer.send({Mixer::Command::Remove, &voice}));
    render(64);
    EXPECT_TRUE(voice.detached.load());
    EXPECT_LE(test::largestStep(played, 0, played.size() / 2), kOwnStep * 1.1f);
}

// The decoder may push a seek's Start marker and its frames between the moment
// the mixer takes markers and the moment it reads the ring. Those frames must
// wait for their marker: played early they would sound at the wrong position,
// and taking the marker afterwards would move the read index backwards.
TEST_F(MixerTest, FramesOfASeekArrivingMidRenderWaitForTheirMarker) {
    start(0, 0);
    feed(kRate / 10);
    const std::uint64_t seekAt = voice.frames.writeIndex();
    wake.once = [&] {  // the mixer has just taken the first marker
        voice.seekGeneration.store(1);
        start(1, 7 * kRate);
        feed(kRate / 2, -1);  // the new frames, told apart by their sign
    };
    render(kRate / 5);
    ASSERT_EQ(voice.frames.writeIndex(), seekAt + static_cast<std::uint64_t>(kRate));
    EXPECT_LE(voice.frames.readIndex(), seekAt) << "read into the frames of a seek whose marker it had not taken";
    EXPECT_LE(position(), kRate / 10);

    const std::uint64_t readBefore = voice.frames.readIndex();
    render(kRate / 10);
    EXPECT_GE(voice.frames.readIndex(), readBefore) << "the read index moved backwards";
    EXPECT_EQ(voice.shownGeneration.load(), 1u);
    EXPECT_GT(position(), 7 * kRate);
}
