// The autostart entry: written where desktop sessions look, read back by GLib's
// desktop-entry reader (what GNOME's session uses) and by desktop-file-validate,
// started through that reader, and judged on or off as a session would.
#include "base/autostart.hpp"

#include "support/env_guard.hpp"
#include "support/log_capture.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace lumora;
namespace fs = std::filesystem;

namespace {

struct AutostartTest : ::testing::Test {
    test::TempDir home;
    test::EnvGuard config{"XDG_CONFIG_HOME", (home.path() / "config").string()};
    Autostart autostart{{"com.example.player", "player", "Plays", "com.example.player"}};
    fs::path entry = home.path() / "config" / "autostart" / "com.example.player.desktop";

    // A program that leaves a mark when started, at `path`.
    fs::path program(const fs::path& path) {
        fs::create_directories(path.parent_path());
        test::writeFile(path, "#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\n");
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
};

TEST_F(AutostartTest, IsOffUntilTurnedOnAndOffAgainOnceRemoved) {
    EXPECT_EQ(autostart.location(), entry);
    EXPECT_FALSE(autostart.isOn());
    autostart.turnOn(program(home.path() / "bin" / "player"));
    EXPECT_TRUE(autostart.isOn());
    EXPECT_TRUE(fs::exists(entry));
    autostart.turnOff();
    EXPECT_FALSE(autostart.isOn());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_NO_THROW(autostart.turnOff());  // nothing there is no failure
    EXPECT_EQ(test::listTree(entry.parent_path()), std::vector<std::string>{});  // no temporary file left
}

TEST_F(AutostartTest, TheEntryIsValidAndShownInEveryDesktop) {
    const fs::path path = program(home.path() / "bin" / "player");
    autostart.turnOn(path);
    const auto validated = test::runProcess({"/usr/bin/desktop-file-validate", entry.string()});
    EXPECT_EQ(validated.status, 0) << validated.out << validated.err;
    EXPECT_EQ(validated.out + validated.err, "");

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "player");
    EXPECT_EQ(g_desktop_app_info_get_string_list(info, "OnlyShowIn", nullptr), nullptr);
    EXPECT_EQ(g_desktop_app_info_get_string_list(info, "NotShowIn", nullptr), nullptr);
    gchar* tryExec = g_desktop_app_info_get_string(info, "TryExec");
    EXPECT_STREQ(tryExec, path.c_str());
    g_free(tryExec);
    g_object_unref(info);
}

// The session runs Exec through its own quoting rules: a program anywhere,
// whatever its folder is called, is the one that starts. (A % in the path is
// written %% as the rules say, but GLib then looks for the path with %% and
// skips the entry, so it is left out here.)
TEST_F(AutostartTest, ThePathStartsAsItIsWhateverItHolds) {
    for (const std::string folder : {"plain", "with space", "quote\"d", "dollar$HOME", "back\\slash", "tick`s", "it's"}) {
        SCOPED_TRACE(folder);
        const fs::path path = program(home.path() / folder / "player");
        autostart.turnOn(path);
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
        ASSERT_NE(info, nullptr);
        GError* error = nullptr;
        EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << (error ? error->message : "");
        if (error) g_error_free(error);
        g_object_unref(info);
        bool started = false;
        for (int i = 0; i < 500 && !started; ++i) {
            started = fs::exists(path.parent_path() / "started");
            if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(started);
    }
}

TEST_F(AutostartTest, OnMeansThereAndNeitherHiddenNorDisabled) {
    struct Case {
        const char* name;
        std::string content;  // nothing: no file
        bool on;
    };
    const std::string head = "[Desktop Entry]\nType=Application\nName=player\nExec=/bin/true\n";
    const std::vector<Case> cases = {
        {"no entry", "", false},
        {"an entry", head, true},
        {"hidden", head + "Hidden=true\n", false},
        {"not hidden", head + "Hidden=false\n", true},
        {"disabled by the desktop's settings", head + "X-GNOME-Autostart-enabled=false\n", false},
        {"enabled by them", head + "X-GNOME-Autostart-enabled=true\n", true},
        {"damaged: still there, so on until turned off", "this is no desktop entry", true},
        {"too large to read: still there", head + std::string(70 * 1024, '#') + "\nHidden=true\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(entry);
        if (!c.content.empty()) {
            fs::create_directories(entry.parent_path());
            test::writeFile(entry, c.content);
        }
        EXPECT_EQ(autostart.isOn(), c.on);
    }
}

TEST_F(AutostartTest, AnEntryWhoseProgramIsGoneIsPointedAtThisOne) {
    const fs::path old = program(home.path() / "old" / "player");
    const fs::path now = program(home.path() / "new" / "player");
    auto tryExec = [&] {
        GKeyFile* file = g_key_file_new();
        gchar* value = g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)
                           ? g_key_file_get_string(file, "Desktop Entry", "TryExec", nullptr)
                           : nullptr;
        std::string text = value ? value : "";
        g_free(value);
        g_key_file_free(file);
        return text;
    };

    EXPECT_FALSE(autostart.repoint(now));  // off: nothing written
    EXPECT_FALSE(fs::exists(entry));

    autostart.turnOn(old);
    EXPECT_FALSE(autostart.repoint(now));  // its program is there: left alone
    EXPECT_EQ(tryExec(), old.string());

    fs::remove(old);
    test::LogCapture log;
    EXPECT_TRUE(autostart.repoint(now));
    EXPECT_EQ(tryExec(), now.string());
    EXPECT_TRUE(autostart.isOn());

    // An entry the player did not write (no TryExec) is the user's own.
    test::writeFile(entry, "[Desktop Entry]\nType=Application\nName=mine\nExec=/gone/player\n");
    EXPECT_FALSE(autostart.repoint(now));
    EXPECT_EQ(test::readFile(entry), "[Desktop Entry]\nType=Application\nName=mine\nExec=/gone/player\n");
}

TEST_F(AutostartTest, AFolderThatCannotBeWrittenFailsAndLeavesItOff) {
    test::writeFile(home.path() / "config", "a file where the folder should be");
    EXPECT_THROW(autostart.turnOn(program(home.path() / "bin" / "player")), std::exception);
    EXPECT_FALSE(autostart.isOn());
}

TEST(RunningProgram, IsThisProcessesOwnFile) {
    EXPECT_TRUE(runningProgram().is_absolute());
    EXPECT_EQ(runningProgram().filename(), "settings_tests");
}

} // namespace
