/*
 * Checks the demo's command line: defineOptions binds CLI11 options to an Options struct, parse
 * runs them over a given argument list, and errorOf turns a refusal into its message. Each reason
 * can then be compared word for word.
 */
#include "options.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace lumora::demo;

namespace {
// The options read from `args`; throws CLI11's refusal.
Options parse(std::vector<std::string> args) {
    Options options;
    CLI::App app;
    defineOptions(app, options);
    // CLI11's vector form of parse takes the arguments last-first, so the list is reversed before
    // it is handed over.
    std::reverse(args.begin(), args.end());
    app.parse(args);
    return options;
}

std::string errorOf(std::vector<std::string> args) {
    try {
        parse(std::move(args));
    } catch (const CLI::ParseError& e) {
        return e.what();
    }
    // Input that parses is reported as this text, so a missing refusal fails the comparison with a
    // readable value.
    return "no error";
}
} // namespace

TEST(DemoOptions, Defaults) {
    Options o = parse({});
    EXPECT_EQ(o.port, 0);
    EXPECT_FALSE(o.email);
    EXPECT_FALSE(o.password);
    EXPECT_FALSE(o.jwtSecret);
    EXPECT_FALSE(o.pregenerate);
    EXPECT_FALSE(o.scale);
}

TEST(DemoOptions, ReadsEveryOption) {
    Options o = parse({"--port", "8080", "--email=a@b.c", "--password", "pw", "--data", "/tmp/x", "--jwt-secret", "s",
                       "--token-ttl", "60", "--scale", "2,30", "--lazy", "--log", "--threads", "8"});
    EXPECT_EQ(o.port, 8080);
    EXPECT_EQ(*o.email, "a@b.c");
    EXPECT_EQ(*o.password, "pw");
    EXPECT_EQ(o.data, "/tmp/x");
    EXPECT_EQ(*o.jwtSecret, "s");
    EXPECT_EQ(o.tokenTtlSeconds, 60);
    // Given only P,T, the third value is filled in as 4.
    EXPECT_EQ(*o.scale, (std::vector<int>{2, 30, 4}));
    // --lazy sets the optional pregenerate to false and --pregenerate sets it to true; with
    // neither, it stays empty.
    EXPECT_EQ(*o.pregenerate, false);
    EXPECT_TRUE(o.log);
    EXPECT_EQ(o.threads, 8);
    EXPECT_EQ(*parse({"--scale", "1,2,0"}).scale, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(*parse({"--pregenerate"}).pregenerate, true);
}

TEST(DemoOptions, RefusesWithAReason) {
    EXPECT_EQ(errorOf({"--port"}), "--port: 1 required PORT missing");
    EXPECT_EQ(errorOf({"--port", "70000"}), "--port takes a whole number from 0 to 65535, not \"70000\"");
    EXPECT_EQ(errorOf({"--port", "12x"}), "--port takes a whole number from 0 to 65535, not \"12x\"");
    EXPECT_EQ(errorOf({"--bogus"}), "The following argument was not expected: --bogus");
    EXPECT_EQ(errorOf({"--scale", "3"}), "--scale takes P,T or P,T,E: playlists and tracks from 1, spots from 0");
    EXPECT_EQ(errorOf({"--catalogue", "c.json", "--password", "x"}),
              "with --catalogue the credentials come from the catalogue (drop --email and --password)");
    EXPECT_EQ(errorOf({"--catalogue", "c.json", "--scale", "1,1"}), "--catalogue and --scale exclude each other");
    EXPECT_EQ(errorOf({"--password", ""}), "--password must not be empty");
    // An attached empty value counts as no value at all, while a separate empty word reaches the
    // option's own check just above.
    EXPECT_EQ(errorOf({"--password="}), "--password: 1 required TEXT missing");
    EXPECT_EQ(errorOf({"--log=1"}), "log was given a disallowed flag override");
    EXPECT_EQ(errorOf({"--port", "1", "--port", "2"}), "--port: At Most 1 required but received 2");
}
