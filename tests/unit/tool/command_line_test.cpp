// The command line of every program and subcommand: --help and -h print the
// usage on standard output with status 0; a bad argument prints one line that
// says what is wrong and then the same usage on standard error, with status 2,
// before anything else happens.
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lumora;

namespace {

struct Command {
    std::vector<std::string> argv;  // the program and subcommand
    std::vector<std::string> valid;  // arguments it would run with
};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The commands' name as their refusals start: the program's file name and the subcommand.
std::string nameOf(const Command& c) {
    std::string name = c.argv[0].substr(c.argv[0].rfind('/') + 1);
    for (std::size_t i = 1; i < c.argv.size(); ++i) name += " " + c.argv[i];
    return name;
}

struct CommandLine : ::testing::Test {
    test::TempDir data;
    // No display, and a data directory of the test's own, should anything go past the parsing.
    std::vector<std::string> env{"LUMORA_DATA_DIR=" + data.path().string(), "DISPLAY=", "WAYLAND_DISPLAY="};

    test::ProcessResult run(const std::vector<std::string>& argv) { return test::runProcess(argv, env, ""); }

    // What a bad argument gives: one line "NAME: ..." with `says`, then the help, on standard error alone.
    void expectRefusal(const Command& c, const std::vector<std::string>& args, const std::string& says) {
        const auto help = run(c.argv + std::vector<std::string>{"--help"});
        const auto r = run(c.argv + args);
        SCOPED_TRACE(::testing::PrintToString(c.argv + args));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        const auto lineEnd = r.err.find('\n');
        ASSERT_NE(lineEnd, std::string::npos) << r.err;
        const std::string line = r.err.substr(0, lineEnd);
        EXPECT_EQ(line.rfind(nameOf(c) + ": ", 0), 0u) << line;
        EXPECT_NE(line.find(says), std::string::npos) << line;
        EXPECT_EQ(r.err.substr(lineEnd + 1), help.out);
    }
};

const std::vector<Command> kCommands = {
    {{LUMORA_MUSIC}, {}},
    {{LUMORA_DEMO_SERVICE}, {}},
    {{LUMORA_TOOL}, {}},
    {{LUMORA_TOOL, "command"}, {"get_saved_preferences"}},
    {{LUMORA_TOOL, "login"}, {"--email", "a@b.c"}},
    {{LUMORA_TOOL, "loudness"}, {"a.mp3"}},
    {{LUMORA_TOOL, "play"}, {"--api-url", "http://127.0.0.1:9", "--email", "a@b.c", "--minutes", "1"}},
    {{LUMORA_TOOL, "plays"}, {"--date", "2025-03-14"}},
    {{LUMORA_TOOL, "render"}, {"--crossfade", "1", "--out", "x.wav", "a.mp3"}},
    {{LUMORA_TOOL, "rotation"}, {"--preferences", "p.json", "--items", "items"}},
    {{LUMORA_TOOL, "schedule"}, {"--preferences", "p.json", "--from", "2024-06-03T08:00", "--hours", "1"}},
};

TEST_F(CommandLine, EveryCommandAnswersHelpWithItsUsage) {
    for (const Command& c : kCommands) {
        const std::string usage = "usage: " + nameOf(c) + " ";
        for (const std::string flag : {"--help", "-h"}) {
            for (const auto& args : {std::vector<std::string>{flag}, c.valid + std::vector<std::string>{flag}}) {
                const auto r = run(c.argv + args);
                SCOPED_TRACE(::testing::PrintToString(c.argv + args));
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.out.rfind(usage, 0), 0u) << r.out;
                EXPECT_NE(r.out.find("--help"), std::string::npos) << "the options are listed";
                EXPECT_EQ(r.err, "");
            }
        }
    }
}

TEST_F(CommandLine, EveryCommandRefusesAnUnknownOptionWithOneMessageAndItsUsage) {
    for (const Command& c : kCommands) expectRefusal(c, c.valid + std::vector<std::string>{"--no-such-option"}, "--no-such-option");
}

TEST_F(CommandLine, BadValuesAreRefusedTheSameWay) {
    const Command music{{LUMORA_MUSIC}, {}};
    const Command demo{{LUMORA_DEMO_SERVICE}, {}};
    const Command rotation{{LUMORA_TOOL, "rotation"}, {}};
    const Command play{{LUMORA_TOOL, "play"}, {}};
    const struct {
        const Command& command;
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {music, {"--api-url", "http://example.com"}, "--api-url: api_url must use https (http only on a loopback host)"},
        {music, {"--api-url"}, "--api-url"},
        {music, {"--serve", "70000"}, "--serve: takes a port from 0 to 65535"},
        {music, {"--serve", "port"}, "--serve: takes a port from 0 to 65535"},
        {music, {"--autostart", "yes"}, "--autostart: takes on or off"},
        {music, {"--autostart"}, "--autostart"},
        {demo, {"--port", "70000"}, "--port takes a whole number from 0 to 65535, not \"70000\""},
        {demo, {"--lazy", "--pregenerate"}, "excludes"},
        {rotation, {"--preferences", "p", "--items", "d", "--seed", "18446744073709551616"}, "--seed: needs a whole number"},
        {rotation, {"--preferences", "p", "--items", "d", "--seed", "+1"}, "--seed: needs a whole number"},
        {play, {"--api-url", "u", "--email", "e", "--minutes", "1", "--seed", "-3"}, "--seed: needs a whole number"},
    };
    for (const auto& c : cases) expectRefusal(c.command, c.args, c.says);
}

// The seed is any whole number a 64-bit generator takes.
TEST_F(CommandLine, TheSeedTakesEveryWholeNumberOf64Bits) {
    for (const std::string seed : {"0", "18446744073709551615"}) {
        const auto r = run({LUMORA_TOOL, "rotation", "--preferences", (data.path() / "none.json").string(), "--items",
                            data.path().string(), "--seed", seed});
        EXPECT_EQ(r.status, 1) << "past the parsing, to the missing file: " << r.err;
        EXPECT_EQ(r.err, "lumora-tool rotation: cannot read " + (data.path() / "none.json").string() + "\n");
    }
}

// lumora-music --autostart writes or removes the user's autostart entry, with
// the program's own absolute path, keeps the choice, says so in one line and ends.
TEST_F(CommandLine, AutostartOnAndOffWritesAndRemovesTheEntryForThisProgram) {
    const std::filesystem::path config = data.path() / "config";
    const std::filesystem::path entry = config / "autostart" / "com.lumora.music.desktop";
    env.push_back("XDG_CONFIG_HOME=" + config.string());
    const std::string program = std::filesystem::canonical(LUMORA_MUSIC).string();

    const auto on = run({LUMORA_MUSIC, "--autostart", "on"});
    EXPECT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(on.out, "autostart on: " + entry.string() + "\n");
    EXPECT_EQ(on.err, "");
    const std::string content = test::readFile(entry);
    EXPECT_NE(content.find("\nExec=\"" + program + "\"\n"), std::string::npos) << content;
    EXPECT_EQ(content.find("OnlyShowIn"), std::string::npos);
    EXPECT_NE(test::readFile(data.path() / "settings.json").find("\"autostart\":true"), std::string::npos);

    const auto off = run({LUMORA_MUSIC, "--autostart", "off"});
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(off.out, "autostart off\n");
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_NE(test::readFile(data.path() / "settings.json").find("\"autostart\":false"), std::string::npos);

    std::filesystem::remove_all(config);
    test::writeFile(config, "a file where the folder should be");
    const auto failed = run({LUMORA_MUSIC, "--autostart", "on"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err.rfind("lumora-music: cannot turn autostart on: ", 0), 0u) << failed.err;
}

} // namespace
