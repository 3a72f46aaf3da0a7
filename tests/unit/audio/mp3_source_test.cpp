// Decoding real MP3s: exact length and exact seeks.
#include "audio/mp3_source.hpp"
#include "audio_files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace lumora;
using audio::Mp3Source;

namespace {

// Reads in 1000-frame chunks until read returns 0, then shrinks the vector to what came out. The
// 4096 frames of slack let a small overshoot past lengthFrames show up as a wrong size below.
std::vector<float> decodeAll(Mp3Source& source) {
    // Output is interleaved stereo, two floats per frame, even for mono files.
    std::vector<float> all(static_cast<std::size_t>(source.lengthFrames() + 4096) * 2);
    std::size_t got = 0;
    while (std::size_t n = source.read(all.data() + got * 2, 1000)) got += n;
    all.resize(got * 2);
    return all;
}

} // namespace

TEST(Mp3Source, KnowsItsExactLengthAndDecodesJustThatMuch) {
    struct Case {
        const char* what;
        test::Tone tone;
        std::int64_t frames;
    };
    // The expected frames are seconds times rate: 1.5 × 44100 = 66150, and 1 × 22050 = 22050 for
    // the mono case.
    const Case cases[] = {
        {"CBR 44.1 kHz stereo", {.seconds = 1.5}, 66150},
        {"VBR", {.seconds = 1.5, .lameOptions = "-V 2"}, 66150},
        {"48 kHz", {.seconds = 1, .rate = 48000}, 48000},
        {"22.05 kHz mono", {.seconds = 1, .rate = 22050, .channels = 1, .lameOptions = "-b 64"}, 22050},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Mp3Source source(test::makeTone(dir.path(), "tone.mp3", c.tone).string());
        EXPECT_EQ(source.rate(), c.tone.rate);
        EXPECT_EQ(source.lengthFrames(), c.frames);
        EXPECT_DOUBLE_EQ(source.durationSeconds(), c.tone.seconds);
        const auto all = decodeAll(source);
        EXPECT_EQ(all.size(), static_cast<std::size_t>(c.frames) * 2);
        // Measures the tone over the middle half only, so the ends of the file don't count. For
        // 66150 frames that is 33075 frames starting at frame 16537.
        EXPECT_NEAR(test::toneLevel(all, c.tone.rate, c.tone.hz, c.frames / 4, c.frames / 2), 0.5, 0.05);
        if (c.tone.channels == 1) {
            EXPECT_EQ(all[2000], all[2001]) << "mono comes out on both channels";
        }
    }
}

TEST(Mp3Source, PlaysAFileWithoutAnInfoHeader) {
    test::TempDir dir;
    Mp3Source source(test::makeTone(dir.path(), "bare.mp3", {.seconds = 1, .lameOptions = "-b 128 -t"}).string());
    // Without the header nothing says how much the encoder padded, so the
    // length is whole MPEG frames; the point is that it is not refused.
    EXPECT_GE(source.lengthFrames(), 44100);
    // Allows up to 2 × 1152 + 576 = 2880 frames beyond a second, so at most 46980.
    EXPECT_LE(source.lengthFrames(), 44100 + 2 * 1152 + 576);
    EXPECT_EQ(decodeAll(source).size(), static_cast<std::size_t>(source.lengthFrames()) * 2);
}

TEST(Mp3Source, SeeksExactlyToTheSample) {
    test::TempDir dir;
    const auto path = test::makeTone(dir.path(), "seek.mp3", {.seconds = 2, .hz = 1234.5}).string();
    Mp3Source reference(path);
    const auto all = decodeAll(reference);
    const std::int64_t length = reference.lengthFrames();

    Mp3Source source(path);
    // 1151 and 1152 lie on either side of a 1152-sample boundary, and 77777 comes first so later
    // seeks go backwards. At length - 300, the 300-frame read ends exactly at the end of the file.
    for (std::int64_t frame : {std::int64_t{77777}, std::int64_t{0}, std::int64_t{1151}, std::int64_t{1152}, std::int64_t{44100},
                               std::int64_t{3}, length - 300}) {
        SCOPED_TRACE(frame);
        source.seek(frame);
        std::vector<float> got(2 * 300);
        ASSERT_EQ(source.read(got.data(), 300), 300u);
        // Seeks must give bit-identical samples to a straight decode from the start, hence exact
        // equality rather than a tolerance.
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], all[static_cast<std::size_t>(frame) * 2 + i]) << "sample " << i;
    }
    // Seeking at or past the end reads nothing, while a negative seek lands on frame 0.
    source.seek(length);
    float frame[2];
    EXPECT_EQ(source.read(frame, 1), 0u) << "at the end";
    source.seek(length + 1000);
    EXPECT_EQ(source.read(frame, 1), 0u) << "past the end is the end";
    source.seek(-5);
    EXPECT_EQ(source.read(frame, 1), 1u) << "before the start is the start";
    EXPECT_EQ(frame[0], all[0]);
}

TEST(Mp3Source, RefusesFilesItCannotPlayAndSaysWhichAndWhy) {
    test::TempDir dir;
    // Each bad file must throw AudioError with its path in the message. A constructor that returns
    // counts as a failure.
    for (const auto& bad : test::makeBadFiles(dir.path())) {
        SCOPED_TRACE(bad.what);
        try {
            Mp3Source source(bad.path.string());
            ADD_FAILURE() << "opened";
        } catch (const audio::AudioError& e) {
            EXPECT_NE(std::string(e.what()).find(bad.path.string()), std::string::npos) << e.what();
        }
    }
}
