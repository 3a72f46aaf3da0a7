// Whole files replaced at once, lines appended whole, and paths that are UTF-8
// text inside the program, with real files in a temporary folder.
#include "base/atomic_file.hpp"
#include "base/file_access.hpp"
#include "base/utf8_path.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace lumora;
namespace fs = std::filesystem;

namespace {

// The names in `folder`, as UTF-8 text.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(utf8FromPath(entry.path().filename()));
    return names;
}

} // namespace

TEST(Utf8Path, ANameWithAccentsIsTheSameTextOnDiskAndBack) {
    test::TempDir dir;
    const std::string playlist = "Música Ambiente";
    const fs::path folder = dir.path() / pathFromUtf8(playlist);
    fs::create_directories(folder);
    writeFileAtomically(folder / pathFromUtf8("Canção.json"), "{}");

    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{playlist});
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"Canção.json"});  // no temporary sibling left
    EXPECT_EQ(readFileAtMost(pathFromUtf8(utf8FromPath(folder)) / pathFromUtf8("Canção.json"), 10), "{}");
}

TEST(AtomicFile, ReplacesTheWholeContentAndKeepsTheOldOneOnFailure) {
    test::TempDir dir;
    const fs::path file = dir.path() / "settings.json";
    writeFileAtomically(file, "first");
    writeFileAtomically(file, "second, longer");
    EXPECT_EQ(readFileAtMost(file, 100), "second, longer");

    // The folder is gone: the write fails and leaves nothing behind.
    EXPECT_THROW(writeFileAtomically(dir.path() / "missing" / "x.json", "lost"), std::system_error);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(AppendWhole, MakesTheFileAndItsFolderThenAddsEachLineAtTheEnd) {
    test::TempDir dir;
    const fs::path file = dir.path() / pathFromUtf8("logs ção") / "plays.jsonl";
    EXPECT_EQ(appendWhole(file, "one\n"), "");
    EXPECT_EQ(appendWhole(file, "two\n"), "");
    EXPECT_EQ(test::readFile(file), "one\ntwo\n");

    // A folder where the file should be: the failure is told, not thrown.
    fs::create_directories(dir.path() / "taken");
    EXPECT_NE(appendWhole(dir.path() / "taken", "three\n"), "");
}

TEST(OpenStream, WritesAndReadsThroughAUtf8PathAndTellsAMissingFolder) {
    test::TempDir dir;
    const fs::path file = dir.path() / pathFromUtf8("Música.mp3");
    std::FILE* out = openStream(file, "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::fwrite("ID3", 1, 3, out), 3u);
    EXPECT_EQ(std::fclose(out), 0);

    std::FILE* in = openStream(file, "rb");
    ASSERT_NE(in, nullptr);
    char read[8] = {};
    EXPECT_EQ(std::fread(read, 1, sizeof read, in), 3u);
    std::fclose(in);
    EXPECT_EQ(std::string(read), "ID3");

    errno = 0;
    EXPECT_EQ(openStream(dir.path() / "missing" / "x.mp3", "wb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}
