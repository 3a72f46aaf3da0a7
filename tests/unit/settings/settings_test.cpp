// The kept settings: settings.json read with the bounded reader (a damaged file
// gives the defaults and a warning), and the autostart entry as the truth the
// file follows.
#include "settings/settings.hpp"

#include "support/env_guard.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace lumora;
using settings::Settings;
using settings::Values;
namespace fs = std::filesystem;

namespace {

// Each case ends one way: a missing file gives the defaults silently, while a parse, shape,
// version, type, size or depth failure throws away the whole file and logs the warning exactly
// once. A wrongly typed member is not skipped on its own, so "autostart":"yes" also costs the
// version and every other member.
TEST(SettingsFile, ReadsWhatItCanAndElseTheDefaultsWithAWarning) {
    struct Case {
        const char* name;
        std::string content;  // nothing: no file
        Values values;
        bool warned;
    };
    const std::vector<Case> cases = {
        {"no file", "", {}, false},
        {"both kept", R"({"version":1,"autostart":true,"output":"USB Audio"})", {true, "USB Audio"}, false},
        {"members left out take their defaults", R"({"version":1})", {}, false},
        {"members unknown here are passed over", R"({"version":1,"output":"Line out","volume":3})", {false, "Line out"}, false},
        {"not JSON", "{\"version\":1,", {}, true},
        {"empty", " ", {}, true},
        {"not an object", "[1]", {}, true},
        {"no version", R"({"autostart":true})", {}, true},
        {"another version", R"({"version":2,"autostart":true})", {}, true},
        {"autostart of another type", R"({"version":1,"autostart":"yes"})", {}, true},
        {"output of another type", R"({"version":1,"output":3})", {}, true},
        {"too large", R"({"version":1,"output":")" + std::string(70 * 1024, 'a') + "\"}", {}, true},
        {"nested too deep", R"({"version":1,"x":[[[[[]]]]]})", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path file = dir.path() / "settings.json";
        // An empty content writes no file at all, so the "empty" case uses a single space to get a
        // file that exists but holds no JSON.
        if (!c.content.empty()) test::writeFile(file, c.content);
        // A fresh capture for each case keeps one case's warning out of the next case's count.
        test::LogCapture log;
        EXPECT_EQ(settings::readFile(file), c.values);
        EXPECT_EQ(log.count("[WARN] [settings] The settings cannot be read; the defaults apply"), c.warned ? 1 : 0);
    }
}

TEST(SettingsFile, WritesWhatItReadsBack) {
    test::TempDir dir;
    // The "new" folder does not exist yet, so writeFile must create the missing parent folders
    // itself.
    const fs::path file = dir.path() / "new" / "settings.json";
    const Values values{true, "Saída \"USB\" 2"};
    settings::writeFile(file, values);
    EXPECT_EQ(settings::readFile(file), values);
    // The exact bytes are compact JSON with the members in the order version, autostart, output.
    // The embedded quotes are escaped, the non-ASCII letter is kept as is, and one newline ends
    // the file.
    EXPECT_EQ(test::readFile(file), "{\"version\":1,\"autostart\":true,\"output\":\"Saída \\\"USB\\\" 2\"}\n");
}

struct SettingsTest : ::testing::Test {
    test::TempDir home;
    // Pointing XDG_CONFIG_HOME into the temporary home puts the autostart entry under
    // home/config/autostart, where `entry` expects it.
    test::EnvGuard config{"XDG_CONFIG_HOME", (home.path() / "config").string()};
    fs::path file = home.path() / "data" / "settings.json";
    fs::path entry = home.path() / "config" / "autostart" / "com.example.player.desktop";
    fs::path program = home.path() / "bin" / "player";

    SettingsTest() {
        fs::create_directories(program.parent_path());
        // The program must exist on disk, because its path is written into the entry, as the
        // TryExec check further down shows.
        test::writeFile(program, "#!/bin/sh\n");
    }
    Autostart autostart() const { return Autostart({"com.example.player", "player", "Plays", "com.example.player"}); }
    Settings open() const { return Settings(file, autostart(), program); }
};

TEST_F(SettingsTest, TurningAutostartOnAndOffWritesTheEntryAndKeepsTheChoice) {
    Settings settings = open();
    EXPECT_FALSE(settings.values().autostart);  // off by default
    EXPECT_FALSE(fs::exists(file));  // nothing to keep yet

    settings.setAutostart(true);
    EXPECT_TRUE(fs::exists(entry));
    // Turning autostart on also keeps the file, with output left at its default "".
    EXPECT_EQ(settings::readFile(file), (Values{true, ""}));
    EXPECT_TRUE(open().values().autostart);

    settings.setAutostart(false);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(settings::readFile(file), (Values{false, ""}));
}

TEST_F(SettingsTest, TheOutputIsKeptByNameAndReadBack) {
    Settings settings = open();
    EXPECT_EQ(settings.values().output, "");  // the system's default output
    settings.setAutostart(true);
    settings.setOutput("USB Audio Device, Analog Stereo");
    EXPECT_EQ(open().values(), (Values{true, "USB Audio Device, Analog Stereo"}));
    settings.setOutput("");
    EXPECT_EQ(settings::readFile(file), (Values{true, ""}));
}

TEST_F(SettingsTest, TheEntryIsTheTruthAndTheFileFollowsIt) {
    // The file says autostart is on, but no entry exists. Opening goes by the entry: it rewrites
    // the file to off, keeps the output, and creates no entry.
    settings::writeFile(file, {true, "USB Audio"});
    {
        Settings settings = open();  // the entry was removed by hand (or by the desktop's settings)
        EXPECT_FALSE(settings.values().autostart);
        EXPECT_EQ(settings.values().output, "USB Audio");
        EXPECT_EQ(settings::readFile(file), (Values{false, "USB Audio"}));
        EXPECT_FALSE(fs::exists(entry));  // never brought back by itself
    }
    Settings settings = open();
    settings.setAutostart(true);
    fs::remove(entry);
    EXPECT_TRUE(settings.values().autostart);
    // refresh reads the entry again and returns true only when the held value changed. So the
    // second call, with nothing changed, returns false.
    EXPECT_TRUE(settings.refresh());
    EXPECT_FALSE(settings.values().autostart);
    EXPECT_FALSE(settings.refresh());  // nothing changed since
}

TEST_F(SettingsTest, AnEntryLeftByAProgramThatIsGoneStartsThisOne) {
    const fs::path old = home.path() / "old" / "player";
    fs::create_directories(old.parent_path());
    test::writeFile(old, "#!/bin/sh\n");
    // The entry is made for a program that is then deleted. Opening still counts autostart as on,
    // and it points the entry at the current program.
    autostart().turnOn(old);
    fs::remove(old);
    const Settings settings = open();
    EXPECT_TRUE(settings.values().autostart);
    EXPECT_NE(test::readFile(entry).find("TryExec=" + program.string() + "\n"), std::string::npos);
}

TEST_F(SettingsTest, AnEntryThatCannotBeWrittenChangesNothing) {
    Settings settings = open();
    // A file where the config folder should be makes writing the entry fail. The throw leaves both
    // the value and the settings file untouched, so the entry is written before anything is kept.
    test::writeFile(home.path() / "config", "a file where the folder should be");
    EXPECT_THROW(settings.setAutostart(true), std::exception);
    EXPECT_FALSE(settings.values().autostart);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(SettingsTest, ASettingsFileThatCannotBeWrittenIsAWarningOnly) {
    // Here the data folder is blocked instead. The entry and the value still change, and the
    // failed save costs one warning only.
    test::writeFile(home.path() / "data", "a file where the folder should be");
    Settings settings = open();
    test::LogCapture log;
    settings.setAutostart(true);
    EXPECT_TRUE(settings.values().autostart);
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_EQ(log.count("[WARN] [settings] Could not keep the settings"), 1);
}

TEST_F(SettingsTest, WithoutAFileNothingIsKept) {
    // With an empty path nothing is kept. The tree holds only the program and the entry, with no
    // data folder.
    Settings settings(fs::path(), autostart(), program);
    settings.setAutostart(true);
    EXPECT_TRUE(settings.values().autostart);
    EXPECT_EQ(test::listTree(home.path()), (std::vector<std::string>{"bin", "bin/player", "config", "config/autostart",
                                                                   "config/autostart/com.example.player.desktop"}));
}

} // namespace
