/*
 * Tests validatePreferences, which compares the playlist, event and event-setting stamps in
 * received preferences with those saved at the last login. It deletes the local folders of what
 * changed, writes the event settings when any changed, and returns the received stamps. Commands
 * pass through RecordingHost to the real host commands on a temporary directory. host.calls shows
 * their order, the files show their effect, and captured log lines are compared exactly. Saved
 * stamps are placed in configuracoes/preferences.json before a run.
 */
#include "service/preferences_sync.hpp"

#include "base/logger.hpp"
#include "base/run_sync.hpp"
#include "net/http_client.hpp"
#include "recording_host.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace lumora;
using namespace lumora::service;
using test::readFile;
using test::writeFile;

namespace {

// Five settings, two playlists and two events, every item stamped "1".
Json preferences(const std::string& rockStamp = "1", const std::string& rockName = "Rock", const std::string& ev2 = "1",
                 const std::string& set3 = "1") {
    // Playlist 2 has a numeric id, which shows up as key "2" in the stamps. p3 has no updated_at,
    // so it is never deleted and never stamped.
    Json p = Json::parse(R"({"playlists": [], "events": [], "events_settings": []})");
    p["playlists"].push_back({{"id", "p1"}, {"name", rockName}, {"updated_at", rockStamp}});
    p["playlists"].push_back({{"id", 2}, {"name", "Jazz"}, {"updated_at", "1"}});
    p["playlists"].push_back({{"id", "p3"}, {"name", "Unstamped"}});
    p["events"].push_back({{"id", "e1"}, {"updated_at", "1"}});
    p["events"].push_back({{"id", "e2"}, {"updated_at", ev2}});
    for (int i = 1; i <= 5; ++i) p["events_settings"].push_back({{"id", i}, {"updated_at", i == 3 ? set3 : "1"}});
    return p;
}

// Matches every stamp of preferences() with its defaults, so against this file nothing counts as
// changed.
const char* kAllSaved =
    R"({"last_updates":{"playlists":{"p1":"1","2":"1"},"events":{"e1":"1","e2":"1"},"events_settings":{"1":"1","2":"1","3":"1","4":"1","5":"1"}}})";

struct PreferencesSync : ::testing::Test {
    test::TempDir data;
    RunLoop loop;
    WorkerPool pool{2};
    net::HttpClient http;
    host::HostCommands real{loop, pool, http, [this] { return data.path(); }};
    test::RecordingHost host{real};
    test::LogCapture logs;

    // Old belongs to no playlist, so it shows that folders missing from the preferences are left
    // in place.
    PreferencesSync() {
        for (const char* folder : {"musicas/Rock/1.mp3", "musicas/Jazz/1.mp3", "musicas/Old/1.mp3", "events/e1.mp3"})
            writeFile(data.path() / folder, "x");
    }
    ~PreferencesSync() override {
    }
    // Runs one sync to completion within 10 s and returns the stamps it produced. By default,
    // stale folders are deleted.
    LastUpdates sync(const Json& prefs, StaleFolders stale = StaleFolders::Delete) {
        return runSync(loop, validatePreferences(host, CustomerPreferences::read(prefs), stale), 10000);
    }
    bool has(const char* path) const { return std::filesystem::exists(data.path() / path); }
};

} // namespace

TEST_F(PreferencesSync, ComparesStampsWithTheLastLogin) {
    // calls is the exact expected command order. warned tells whether the warning for an
    // unreadable saved file must appear. Without saved stamps, every stamped playlist is deleted,
    // the events folder is deleted once, and the settings are saved once.
    const struct {
        const char* name;
        std::optional<std::string> saved;  // none: nothing saved yet
        Json prefs;
        std::vector<std::string> calls;
        bool warned;
    } cases[] = {
        {"first login", std::nullopt, preferences(),
         {"get_saved_preferences", "delete_playlist_folder(Rock)", "delete_playlist_folder(Jazz)", "delete_events_folder",
          "save_event_settings"},
         false},
        {"unchanged", kAllSaved, preferences(), {"get_saved_preferences"}, false},
        {"changed playlist", kAllSaved, preferences("2"), {"get_saved_preferences", "delete_playlist_folder(Rock)"}, false},
        {"renamed and changed", kAllSaved, preferences("2", "Rock Nova"),
         {"get_saved_preferences", "delete_playlist_folder(Rock Nova)"}, false},
        {"one event", kAllSaved, preferences("1", "Rock", "2"), {"get_saved_preferences", "delete_events_folder"}, false},
        {"one setting of five", kAllSaved, preferences("1", "Rock", "1", "2"), {"get_saved_preferences", "save_event_settings"}, false},
        {"no last_updates", R"({"playlists": []})", preferences(),
         {"get_saved_preferences", "delete_playlist_folder(Rock)", "delete_playlist_folder(Jazz)", "delete_events_folder",
          "save_event_settings"},
         false},
        {"null", "null", preferences("1", "Rock", "1", "2"),
         {"get_saved_preferences", "delete_playlist_folder(Rock)", "delete_playlist_folder(Jazz)", "delete_events_folder",
          "save_event_settings"},
         true},
        {"unreadable", "\xe9", preferences(),
         {"get_saved_preferences", "delete_playlist_folder(Rock)", "delete_playlist_folder(Jazz)", "delete_events_folder",
          "save_event_settings"},
         true},
        {"empty settings list", kAllSaved, Json::parse(R"({"events_settings": []})"), {"get_saved_preferences"}, false},
    };
    // Each case starts with cleared calls and logs and no saved file or settings file. Music
    // folders deleted by an earlier case are not restored, so only the recorded calls show later
    // deletions.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.calls.clear();
        logs.lines.clear();
        std::filesystem::remove_all(data.path() / "configuracoes");
        std::filesystem::remove_all(data.path() / "event_settings");
        if (c.saved) writeFile(data.path() / "configuracoes/preferences.json", *c.saved);
        const LastUpdates stamps = sync(c.prefs);
        EXPECT_EQ(host.calls, c.calls);
        // A saved object without last_updates counts everything as new silently. The text null or
        // an unreadable file does the same but also logs this warning.
        const bool warned = logs.has("[WARN] [validatePreferences] Não foi possível ler preferences salvo, assumindo tudo como novo");
        EXPECT_EQ(warned, c.warned);
        // The empty-settings case has no playlists member, so it skips these checks. p1's expected
        // stamp is whatever that case gave Rock, e.g. "2" for "changed playlist".
        if (c.prefs.contains("playlists")) {
            EXPECT_EQ(stamps.playlists, Json::parse(R"({"p1":")" + c.prefs["playlists"][0]["updated_at"].get<std::string>() + R"(","2":"1"})"));
            // All five setting stamps are returned even when only one changed.
            EXPECT_EQ(stamps.events_settings.size(), 5u);
        }
        // The settings file holds exactly the received events_settings list as compact JSON.
        if (std::count(c.calls.begin(), c.calls.end(), "save_event_settings")) {
            EXPECT_EQ(readFile(data.path() / "event_settings/event_settings.json"), c.prefs["events_settings"].dump());
        }
    }
}

// Rock's stamp and event e2's stamp changed, while Jazz and the settings did not. So only Rock's
// folder and the events folder go, each with one log line.
TEST_F(PreferencesSync, DeletesOnDiskWhatChangedAndLogsEachStep) {
    writeFile(data.path() / "configuracoes/preferences.json", kAllSaved);
    sync(preferences("2", "Rock", "2"));
    EXPECT_FALSE(has("musicas/Rock"));
    EXPECT_TRUE(has("musicas/Jazz/1.mp3"));
    EXPECT_TRUE(has("musicas/Old/1.mp3"));  // gone from the preferences: left alone
    EXPECT_FALSE(has("events"));
    EXPECT_EQ(logs.lines, (std::vector<std::string>{
                         "[INFO] [validatePreferences] Playlist \"Rock\" desatualizada, apagando pasta local",
                         "[INFO] [validatePreferences] Events desatualizados, apagando pasta events local",
                     }));
}

TEST_F(PreferencesSync, HostFailuresAreLoggedAndPassedOver) {
    // Every command throws "denied". The failed read makes everything count as new, so every step
    // is attempted. Each failure is logged as a warning right after its step's info line, and the
    // run still returns.
    host.failing = {"get_saved_preferences", "delete_playlist_folder", "delete_events_folder", "save_event_settings"};
    const LastUpdates stamps = sync(preferences());
    // Stamps are returned even though no command succeeded.
    EXPECT_EQ(stamps.events.size(), 2u);
    EXPECT_EQ(host.calls.size(), 5u);  // every step still ran
    EXPECT_EQ(logs.lines, (std::vector<std::string>{
                         "[WARN] [validatePreferences] Não foi possível ler preferences salvo, assumindo tudo como novo",
                         "[INFO] [validatePreferences] Playlist \"Rock\" desatualizada, apagando pasta local",
                         "[WARN] [validatePreferences] Erro ao apagar pasta da playlist \"Rock\" denied",
                         "[INFO] [validatePreferences] Playlist \"Jazz\" desatualizada, apagando pasta local",
                         "[WARN] [validatePreferences] Erro ao apagar pasta da playlist \"Jazz\" denied",
                         "[INFO] [validatePreferences] Events desatualizados, apagando pasta events local",
                         "[WARN] [validatePreferences] Erro ao apagar pasta events denied",
                         "[INFO] [validatePreferences] Event settings desatualizados, salvando novos dados",
                         "[WARN] [validatePreferences] Erro ao salvar events_settings denied",
                     }));
}

// Keep mode still compares every stamp and logs what changed, but issues no deletion. The settings
// file is still written, since that step deletes nothing.
TEST_F(PreferencesSync, KeepingStaleFoldersComparesAndSavesTheSameWithoutDeletingAnything) {
    writeFile(data.path() / "configuracoes/preferences.json", kAllSaved);
    const Json prefs = preferences("2", "Rock", "2", "2");
    const LastUpdates stamps = sync(prefs, StaleFolders::Keep);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"get_saved_preferences", "save_event_settings"}));
    // The returned stamps are the received ones, whichever mode ran.
    EXPECT_EQ(stamps.playlists, Json::parse(R"({"p1":"2","2":"1"})"));
    EXPECT_EQ(stamps.events, Json::parse(R"({"e1":"1","e2":"2"})"));
    for (const char* file : {"musicas/Rock/1.mp3", "musicas/Jazz/1.mp3", "events/e1.mp3"}) EXPECT_TRUE(has(file)) << file;
    EXPECT_EQ(readFile(data.path() / "event_settings/event_settings.json"), prefs["events_settings"].dump());
    EXPECT_EQ(logs.lines, (std::vector<std::string>{
                         "[INFO] [validatePreferences] Playlist \"Rock\" changed; its files are refilled in place",
                         "[INFO] [validatePreferences] Events changed; their files are refilled in place",
                         "[INFO] [validatePreferences] Event settings desatualizados, salvando novos dados",
                     }));
}
