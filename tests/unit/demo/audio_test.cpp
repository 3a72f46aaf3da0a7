/*
 * Checks the generated audio: synthesised music and jingles, Portuguese speech, the MP3 encoder,
 * and the store that writes each recipe's file to disk. Samples come from a synthesiser or
 * speakPortuguese as interleaved Pcm, go through encodeMp3 or renderMp3, and come back through the
 * fixture's decodeMp3 so that rate, channels and exact frame count can be compared. The store
 * tests run in temporary folders and read encodedCount to show that a file is reused across store
 * instances and threads and never encoded twice.
 */
#include "audio_store.hpp"
#include "demo_fixture.hpp"
#include "mp3_encoder.hpp"
#include "speech.hpp"
#include "synth.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace lumora::demo;
using lumora::demo::test::decodeMp3;

namespace {

// Root mean square of frames [from, to) as a fraction of full scale. Indices are doubled because
// each stereo frame holds two int16 samples, so this assumes two channels. Dividing by 32768 maps
// full scale to 1.0.
double rms(const Pcm& pcm, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from * 2; i < to * 2; ++i) sum += double(pcm.samples[i]) * pcm.samples[i];
    return std::sqrt(sum / double((to - from) * 2)) / 32768.0;
}

} // namespace

TEST(DemoAudio, MusicHasTheAskedLengthAndIsAudible) {
    Pcm pcm = synthesiseMusic(1, 3.25);
    EXPECT_EQ(pcm.rate, 44100);
    EXPECT_EQ(pcm.channels, 2);
    // 3.25 s at 44100 Hz is exactly 143325 frames.
    EXPECT_EQ(pcm.frames(), 143325u);
    // Frames 44100 to 88200 are the second second of the piece.
    EXPECT_GT(rms(pcm, 44100, 88200), 0.05);           // the middle is loud
    EXPECT_LT(std::abs(pcm.samples[0]), 100);          // it fades in
    EXPECT_LT(std::abs(pcm.samples.back()), 100);      // and out
    int peak = 0;
    for (auto s : pcm.samples) peak = std::max(peak, std::abs(int(s)));
    // Peak is measured against the int16 full scale of 32767.
    EXPECT_GT(peak, 20000);                            // normalised near -2 dBFS
    EXPECT_LT(peak, 27000);
}

TEST(DemoAudio, SameSeedSameSamplesOtherSeedOtherMusic) {
    // The same seed and length give identical samples and another seed gives different ones, for
    // both music and jingles.
    EXPECT_EQ(synthesiseMusic(7, 2.0).samples, synthesiseMusic(7, 2.0).samples);
    EXPECT_NE(synthesiseMusic(7, 2.0).samples, synthesiseMusic(8, 2.0).samples);
    EXPECT_EQ(synthesiseJingle(7, 1.0).samples, synthesiseJingle(7, 1.0).samples);
    EXPECT_NE(synthesiseJingle(7, 1.0).samples, synthesiseJingle(9, 1.0).samples);
    EXPECT_NE(hashText("m1001"), hashText("m1002"));
}

// Sub-frame lengths are truncated: 0.01 s at 44100 Hz is 441 frames, and 0.001 s (44.1 frames)
// gives 44. Zero length gives an empty Pcm.
TEST(DemoAudio, VeryShortAndZeroLengthsAreSafe) {
    EXPECT_EQ(synthesiseMusic(1, 0.0).frames(), 0u);
    EXPECT_EQ(synthesiseJingle(1, 0.01).frames(), 441u);
    EXPECT_EQ(synthesiseMusic(1, 0.001).frames(), 44u);
}

TEST(DemoAudio, EncodedMp3DecodesToTheExactLength) {
    Pcm pcm = synthesiseMusic(3, 2.5);
    std::string mp3 = encodeMp3(pcm, 128);
    EXPECT_EQ(mp3.substr(0, 2), "\xFF\xFB");  // an MPEG-1 Layer III frame, no ID3 tag
    auto decoded = decodeMp3(mp3);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.rate, 44100);
    EXPECT_EQ(decoded.channels, 2);
    EXPECT_EQ(decoded.frames, pcm.frames());  // gapless: the LAME tag carries delay and padding
}

// A catalogue can ask for files at a lower rate: the encoder resamples, and the
// file still plays for its whole length, gaplessly.
TEST(DemoAudio, LowRateFilesDecodeToTheirLengthAtTheirRate) {
    // Each of four low rates is checked for both kinds. The decoded length must come within one
    // frame of 2.5 s at that rate.
    for (const int rate : {8000, 11025, 22050, 32000}) {
        SCOPED_TRACE(rate);
        for (const AudioKind kind : {AudioKind::Music, AudioKind::Jingle}) {
            const auto decoded = decodeMp3(renderMp3({kind, 3, 2.5, rate}));
            ASSERT_TRUE(decoded.ok) << decoded.error;
            EXPECT_EQ(decoded.rate, rate);
            EXPECT_EQ(decoded.channels, 2);
            EXPECT_NEAR(double(decoded.frames), 2.5 * rate, 1.0);
        }
    }
    // A mono recipe decodes with one channel. Its file name differs from the stereo recipe's, so
    // the two never share a file in the store.
    AudioRecipe mono{AudioKind::Music, 3, 2.5, 8000};
    mono.channels = 1;
    const auto decoded = decodeMp3(renderMp3(mono));
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.channels, 1);
    EXPECT_NEAR(double(decoded.frames), 2.5 * 8000, 1.0);
    EXPECT_NE(mono.fileName(), (AudioRecipe{AudioKind::Music, 3, 2.5, 8000}.fileName()));
}

// Equal input gives equal bytes, which the two-folder test below also depends on.
TEST(DemoAudio, EncodingIsDeterministic) {
    Pcm pcm = synthesiseJingle(5, 1.2);
    EXPECT_EQ(encodeMp3(pcm, 128), encodeMp3(pcm, 128));
}

// Speech comes out mono at 22050 Hz. Encoded at 64 kbps, it decodes back to exactly its frame
// count.
TEST(DemoAudio, SpeechIsPortugueseMonoAudio) {
    Pcm pcm = speakPortuguese({"Atenção, clientes.", "O pão quentinho acabou de sair do forno."});
    EXPECT_EQ(pcm.channels, 1);
    EXPECT_EQ(pcm.rate, 22050);
    EXPECT_GT(pcm.seconds(), 1.5);
    EXPECT_LT(pcm.seconds(), 15.0);
    auto decoded = decodeMp3(encodeMp3(pcm, 64));
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.channels, 1);
    EXPECT_EQ(decoded.frames, pcm.frames());
}

// ensure returns pathFor's path, and a second call encodes nothing new. A fresh store over the
// same folder finds the file and encodes nothing. The final listing holds only the folder and the
// one file.
TEST(DemoAudio, StoreMakesAFileOnceAndAnotherStoreReusesIt) {
    lumora::test::TempDir dir;
    AudioRecipe recipe{AudioKind::Music, 11, 0.8};
    std::filesystem::path first;
    {
        AudioStore store(dir.path() / "audio");
        first = store.ensure(recipe);
        EXPECT_EQ(first, store.pathFor(recipe));
        EXPECT_EQ(store.ensure(recipe), first);
        EXPECT_EQ(store.encodedCount(), 1);
    }
    AudioStore again(dir.path() / "audio");  // a restart
    EXPECT_EQ(again.ensure(recipe), first);
    EXPECT_EQ(again.encodedCount(), 0);
    EXPECT_EQ(lumora::test::listTree(dir.path()),
              (std::vector<std::string>{"audio", "audio/" + recipe.fileName()}));  // no temporary left
}

// Six threads ask for the same recipe at once, and only one encode happens.
TEST(DemoAudio, ConcurrentRequestsForOneFileEncodeItOnce) {
    lumora::test::TempDir dir;
    AudioStore store(dir.path());
    AudioRecipe recipe{AudioKind::Jingle, 3, 1.0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) threads.emplace_back([&] { store.ensure(recipe); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(store.encodedCount(), 1);
}

// Two stores in separate folders, pregenerated with different second arguments, hold
// byte-identical files of over 1000 bytes for each of the four recipes.
TEST(DemoAudio, SameCatalogueSameBytesInTwoDataFolders) {
    Catalogue catalogue = Catalogue::fromJson(lumora::demo::test::tinyCatalogue());
    lumora::test::TempDir a, b;
    AudioStore storeA(a.path()), storeB(b.path());
    storeA.pregenerate(catalogue.audioRecipes(), 2);
    storeB.pregenerate(catalogue.audioRecipes(), 1);
    ASSERT_EQ(catalogue.audioRecipes().size(), 4u);
    for (const auto& recipe : catalogue.audioRecipes()) {
        std::string bytesA = lumora::test::readFile(storeA.pathFor(recipe));
        EXPECT_GT(bytesA.size(), 1000u);
        EXPECT_EQ(bytesA, lumora::test::readFile(storeB.pathFor(recipe))) << recipe.fileName();
    }
}
