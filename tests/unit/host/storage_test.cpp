/*
 * Drives the host's storage commands against a fresh temporary data directory: saving and reading
 * back preferences, event settings and the saved load, size limits and UTF-8 checks on reads,
 * replacing files so a failed save keeps the old one, and deleting the events folder and playlist
 * folders. Each command runs through run(), which blocks on the loop for the task's result, or
 * through failure(), which turns a thrown exception into its message. The tests check only the
 * paths the commands leave behind, as listTree reports them.
 */
#include "host_fixture.hpp"

#include <sys/stat.h>

using namespace lumora;
using lumora::test::HostFixture;
using lumora::test::listTree;
using lumora::test::readFile;
using lumora::test::writeFile;

using StorageCommands = HostFixture;

TEST_F(StorageCommands, NothingSavedAnswersAnEmptyObjectAndCreatesNothing) {
    // With nothing saved, preferences read as "{}" instead of failing, and the read must not
    // create the configuracoes folder.
    EXPECT_EQ(run(host.get_saved_preferences()), "{}");
    EXPECT_TRUE(listTree(data.path()).empty());
}

TEST_F(StorageCommands, SavesExactBytesAndReadsThemBack) {
    // The empty string and text that is not JSON are saved too, so the command stores the bytes it
    // is given without parsing them.
    for (const std::string content : {"abc", "é", "", "not json at all {"}) {
        run(host.save_preferences(content));
        EXPECT_EQ(readFile(at("configuracoes/preferences.json")), content);
        EXPECT_EQ(run(host.get_saved_preferences()), content);
    }
    // The bytes on disk are the two-byte UTF-8 form of é.
    run(host.save_preferences("é"));
    EXPECT_EQ(readFile(at("configuracoes/preferences.json")), "\xc3\xa9");

    run(host.save_event_settings("[{\"id\":1}]"));
    EXPECT_EQ(readFile(at("event_settings/event_settings.json")), "[{\"id\":1}]");
    // Replacing leaves no temporary files behind.
    EXPECT_EQ(listTree(data.path()), (std::vector<std::string>{"configuracoes", "configuracoes/preferences.json",
                                                                "event_settings", "event_settings/event_settings.json"}));
}

TEST_F(StorageCommands, TheSavedLoadIsWrittenWholeAndReadBackWithinItsLimit) {
    // Unlike preferences, a saved load that was never written reads as the empty string.
    EXPECT_EQ(run(host.get_saved_load()), "");
    run(host.save_load("{\"a\":1}"));
    run(host.save_load("{\"b\":2}"));
    EXPECT_EQ(run(host.get_saved_load()), "{\"b\":2}");
    // The second save replaces the first, leaving exactly one file in the folder.
    EXPECT_EQ(listTree(at("configuracoes")), std::vector<std::string>{"saved-load.json"});

}

// Beyond its limit a saved file counts as none, without being read: a file
// that grew without bound must not be taken into memory whole.
TEST_F(StorageCommands, ASavedFileBeyondItsLimitCountsAsNone) {
    for (const char* name : {"saved-load.json", "preferences.json"}) writeFile(at("configuracoes") / name, "{}");
    // resize_file pads with zero bytes to one past the limit; the read answers as if nothing were
    // saved rather than returning the bytes or a UTF-8 error, so the size is checked before
    // reading.
    std::filesystem::resize_file(at("configuracoes/saved-load.json"), host::kSavedLoadMaxBytes + 1);
    EXPECT_EQ(run(host.get_saved_load()), "");
    std::filesystem::resize_file(at("configuracoes/preferences.json"), host::kSavedPreferencesMaxBytes + 1);
    EXPECT_EQ(run(host.get_saved_preferences()), "{}");
}

TEST_F(StorageCommands, ReadFailuresAreReportedInTheFileLayersWords) {
    writeFile(at("configuracoes/preferences.json"), "\xe9");  // Latin-1 é, not UTF-8
    EXPECT_EQ(failure(host.get_saved_preferences()), "stream did not contain valid UTF-8");
    for (const char* bad : {"\xc3", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80"})  // cut short, surrogate, overlong, too big
    {
        writeFile(at("configuracoes/preferences.json"), bad);
        EXPECT_EQ(failure(host.get_saved_preferences()), "stream did not contain valid UTF-8");
    }
    std::filesystem::remove(at("configuracoes/preferences.json"));
    std::filesystem::create_directories(at("configuracoes/preferences.json"));
    // A folder at the file's path fails the read; only a non-empty message is required.
    EXPECT_NE(failure(host.get_saved_preferences()), "");
}

TEST_F(StorageCommands, AFailedSaveKeepsThePreviousFileWhole) {
    // Root ignores folder permissions, so the save would succeed and the check would mean nothing.
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    run(host.save_preferences("old"));
    // 0555 takes write permission from the folder, so no temporary file can be made there and the
    // save fails with the system's error text.
    chmod(at("configuracoes").c_str(), 0555);
    EXPECT_EQ(failure(host.save_preferences("new")), "Permission denied");
    chmod(at("configuracoes").c_str(), 0755);
    EXPECT_EQ(readFile(at("configuracoes/preferences.json")), "old");
}

TEST_F(StorageCommands, AFolderInTheWayFailsTheSaveAndKeepsTheOldFile) {
    run(host.save_preferences("old"));
    // A folder where the temporary file's rename must land: the rename fails, the old file survives.
    std::filesystem::remove(at("configuracoes/preferences.json"));
    std::filesystem::create_directories(at("configuracoes/preferences.json/inner"));
    EXPECT_NE(failure(host.save_preferences("new")), "");
    // Only the blocking folder remains: no temporary file was left beside it.
    EXPECT_EQ(listTree(at("configuracoes")), (std::vector<std::string>{"preferences.json", "preferences.json/inner"}));
}

TEST_F(StorageCommands, DeletesEventsAndPlaylistFolders) {
    writeFile(at("events/1.mp3"), "e");
    writeFile(at("musicas/events/2.mp3"), "m");
    // Playlist folders carry the cleaned name, so "  Rock/Pop: 80s  " lands in "Rock_Pop_ 80s".
    writeFile(at("musicas/Rock_Pop_ 80s/3.mp3"), "r");
    writeFile(at("musicas/a_b/4.mp3"), "t");
    writeFile(at("configuracoes/preferences.json"), "{}");

    run(host.delete_playlist_folder("events"));  // the playlist called "events", not the events folder
    EXPECT_TRUE(std::filesystem::exists(at("events/1.mp3")));
    EXPECT_FALSE(std::filesystem::exists(at("musicas/events")));

    run(host.delete_playlist_folder("  Rock/Pop: 80s  "));
    EXPECT_FALSE(std::filesystem::exists(at("musicas/Rock_Pop_ 80s")));
    run(host.delete_playlist_folder("a\tb"));
    EXPECT_FALSE(std::filesystem::exists(at("musicas/a_b")));

    run(host.delete_events_folder());
    EXPECT_FALSE(std::filesystem::exists(at("events")));
    run(host.delete_events_folder());  // already gone: no failure
    // Deleting a playlist folder that was never made also succeeds.
    run(host.delete_playlist_folder("never made"));
    // musicas itself stays once its playlist folders are gone.
    EXPECT_EQ(listTree(data.path()), (std::vector<std::string>{"configuracoes", "configuracoes/preferences.json", "musicas"}));
}

TEST_F(StorageCommands, RefusedFolderNamesDeleteNothing) {
    writeFile(at("musicas/tracks/1.mp3"), "x");
    writeFile(at("events/2.mp3"), "x");
    writeFile(at("configuracoes/preferences.json"), "{}");
    const auto before = listTree(data.path());
    // Each name cleans to nothing or to dots alone, which would point at the folder itself or its
    // parent; the message quotes the name as given, not as cleaned.
    for (const char* name : {"", "   ", ".", "..", " ... ", "\u00a0..\u00a0"})
        EXPECT_EQ(failure(host.delete_playlist_folder(name)), std::string("invalid folder name: ") + name) << name;
    EXPECT_EQ(listTree(data.path()), before);
}

TEST_F(StorageCommands, AnUnresolvableDataDirectoryFailsEveryCommand) {
    // The directory callback throws; construction still succeeds and every command, downloads too,
    // fails with that callback's message.
    host::HostCommands homeless(loop, pool, http, []() -> std::filesystem::path { throw std::runtime_error("unknown path"); });
    EXPECT_EQ(failure(homeless.get_saved_preferences()), "unknown path");
    EXPECT_EQ(failure(homeless.save_preferences("x")), "unknown path");
    EXPECT_EQ(failure(homeless.delete_events_folder()), "unknown path");
    EXPECT_EQ(failure(homeless.download_track("http://127.0.0.1:1/x", "1", "Rock")), "unknown path");
}
