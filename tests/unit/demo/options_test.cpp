#include "options.hpp"

#include <gtest/gtest.h>

using namespace lumora::demo;

namespace {
std::string errorOf(std::vector<std::string> args) {
    try {
        parseOptions(args);
    } catch (const OptionError& e) {
        return e.what();
    }
    return "no error";
}
} // namespace

TEST(DemoOptions, Defaults) {
    Options o = parseOptions({});
    EXPECT_EQ(o.port, 0);
    EXPECT_FALSE(o.email);
    EXPECT_FALSE(o.password);
    EXPECT_FALSE(o.jwtSecret);
    EXPECT_FALSE(o.pregenerate);
    EXPECT_FALSE(o.scale);
}

TEST(DemoOptions, ReadsEveryOption) {
    Options o = parseOptions({"--port", "8080", "--email=a@b.c", "--password", "pw", "--data", "/tmp/x",
                              "--jwt-secret", "s", "--token-ttl", "60", "--scale", "2,30", "--lazy", "--log",
                              "--threads", "8"});
    EXPECT_EQ(o.port, 8080);
    EXPECT_EQ(*o.email, "a@b.c");
    EXPECT_EQ(*o.password, "pw");
    EXPECT_EQ(o.data, "/tmp/x");
    EXPECT_EQ(*o.jwtSecret, "s");
    EXPECT_EQ(o.tokenTtlSeconds, 60);
    EXPECT_EQ(*o.scale, (std::vector<int>{2, 30, 4}));
    EXPECT_EQ(*o.pregenerate, false);
    EXPECT_TRUE(o.log);
    EXPECT_EQ(o.threads, 8);
    EXPECT_EQ(*parseOptions({"--scale", "1,2,0"}).scale, (std::vector<int>{1, 2, 0}));
}

TEST(DemoOptions, RefusesWithAReason) {
    EXPECT_EQ(errorOf({"--port"}), "--port needs a value");
    EXPECT_EQ(errorOf({"--port", "70000"}), "--port takes a whole number from 0 to 65535, not \"70000\"");
    EXPECT_EQ(errorOf({"--port", "12x"}), "--port takes a whole number from 0 to 65535, not \"12x\"");
    EXPECT_EQ(errorOf({"--bogus"}), "unknown option \"--bogus\"");
    EXPECT_EQ(errorOf({"--scale", "3"}), "--scale takes P,T or P,T,E: playlists and tracks from 1, spots from 0");
    EXPECT_EQ(errorOf({"--catalogue", "c.json", "--password", "x"}),
              "with --catalogue the credentials come from the catalogue (drop --email and --password)");
    EXPECT_EQ(errorOf({"--catalogue", "c.json", "--scale", "1,1"}), "--catalogue and --scale exclude each other");
    EXPECT_EQ(errorOf({"--password="}), "--password must not be empty");
    EXPECT_EQ(errorOf({"--log=1"}), "--log takes no value");
}
