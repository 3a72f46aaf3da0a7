// lumora-tool loudness, run as a process on real MP3s: one line per file, the
// errors of bad files on the error stream, and the measures kept for the next run.
#include "sounds.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace lumora;

namespace {

test::ProcessResult loudnessTool(std::vector<std::string> args) {
    args.insert(args.begin(), {LUMORA_TOOL, "loudness"});
    return test::runProcess(args);
}

} // namespace

TEST(LoudnessTool, PrintsEachFilesMeasureAndTrimAndFailsAtTheEndForBadFiles) {
    test::TempDir dir;
    // -20 LUFS is 4 dB under the target with plenty of headroom; -6 LUFS comes down 10 dB.
    const auto quiet = test::makeSound(dir.path(), "quiet.mp3", {.amplitude = 0.1}).string();
    const auto loud = test::makeSound(dir.path(), "loud.mp3", {.amplitude = 0.5}).string();
    const auto silent = test::makeSound(dir.path(), "silent.mp3", {.amplitude = 0}).string();
    const auto missing = (dir.path() / "missing.mp3").string();

    for (const std::string how : {"measured", "cached"}) {
        SCOPED_TRACE(how);
        const auto r = loudnessTool({quiet, missing, loud, silent});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, quiet + "\t-20.0 LUFS\t-20.0 dBTP\ttrim +4.0 dB\t" + how + "\n" +  //
                             loud + "\t-6.0 LUFS\t-6.0 dBTP\ttrim -10.0 dB\t" + how + "\n" +  //
                             silent + "\tno loudness\t-inf dBTP\ttrim +0.0 dB\t" + how + "\n");
        EXPECT_EQ(r.err, "lumora-tool loudness: " + missing + ": No such file or directory\n");
    }

    const auto good = loudnessTool({loud});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.err, "");

    const auto none = loudnessTool({});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err.rfind("lumora-tool loudness: needs MP3 files\nusage: lumora-tool loudness FILE.mp3", 0), 0u) << none.err;
}
