// Audio files: byte ranges, caching on disk, lazy generation.
#include "demo_fixture.hpp"

#include <gtest/gtest.h>

using namespace lumora::demo;
using lumora::demo::test::DemoServiceTest;

using DemoFiles = DemoServiceTest;

namespace {
// Client::Get is non-const, so the const is cast away to call it. In each call here the client
// passed in is a non-const local.
httplib::Result getRange(const httplib::Client& constClient, const std::string& path, const std::string& range) {
    auto& c = const_cast<httplib::Client&>(constClient);
    return c.Get(path.c_str(), {{"Range", range}});
}
} // namespace

// Covers single ranges: start and end, an open end, the last N bytes, an end past the file, a
// start at the file size, a reversed range, and several ranges at once.
TEST_F(DemoFiles, ServesByteRanges) {
    auto c = client();
    auto whole = c.Get("/files/t3.mp3");
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->status, 200);
    EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");
    const std::string& bytes = whole->body;
    const std::string size = std::to_string(bytes.size());
    EXPECT_EQ(whole->get_header_value("Content-Length"), size);

    // Range ends are inclusive, so 100-199 is 100 bytes, matching substr(100, 100).
    auto part = getRange(c, "/files/t3.mp3", "bytes=100-199");
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 100-199/" + size);
    EXPECT_EQ(part->body, bytes.substr(100, 100));

    part = getRange(c, "/files/t3.mp3", "bytes=1000-");
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, bytes.substr(1000));
    EXPECT_EQ(part->get_header_value("Content-Range"),
              "bytes 1000-" + std::to_string(bytes.size() - 1) + "/" + size);

    // A suffix range asks for the last 300 bytes.
    part = getRange(c, "/files/t3.mp3", "bytes=-300");
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, bytes.substr(bytes.size() - 300));

    // An end beyond the file is clamped, and says so.
    part = getRange(c, "/files/t3.mp3", "bytes=" + std::to_string(bytes.size() - 10) + "-99999999");
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, bytes.substr(bytes.size() - 10));
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes " + std::to_string(bytes.size() - 10) + "-" +
                                                           std::to_string(bytes.size() - 1) + "/" + size);

    part = getRange(c, "/files/t3.mp3", "bytes=" + size + "-");
    EXPECT_EQ(part->status, 416);
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes */" + size);

    // cpp-httplib itself refuses headers it cannot parse, before routing.
    part = getRange(c, "/files/t3.mp3", "bytes=9-5");
    EXPECT_EQ(part->status, 416);

    // Several ranges at once are answered with the whole file.
    part = getRange(c, "/files/t3.mp3", "bytes=0-9,20-29");
    EXPECT_EQ(part->status, 200);
    EXPECT_EQ(part->body, bytes);
}

// A file made by POST /metadata/calling, whose id comes back in data.id, answers ranges the same
// way catalogue files do.
TEST_F(DemoFiles, RangesOfACallingHeldInMemory) {
    std::string token = login();
    std::string id = Json::parse(post("/metadata/calling", R"({"chunks":["Bom dia"]})", token)->body)["data"]["id"];
    auto c = client();
    auto whole = c.Get(("/files/" + id + ".mp3").c_str());
    ASSERT_EQ(whole->status, 200);
    auto part = getRange(c, "/files/" + id + ".mp3", "bytes=10-19");
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, whole->body.substr(10, 10));
}

// HEAD gives the same Content-Length as a full GET but sends no body.
TEST_F(DemoFiles, HeadAnswersTheLengthWithoutABody) {
    auto c = client();
    auto whole = c.Get("/files/t1.mp3");
    auto head = c.Head("/files/t1.mp3");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(whole->body.size()));
    EXPECT_TRUE(head->body.empty());
}

// Four files are encoded at start: the six metadata entries minus the two with audio none. A
// restart on the same data folder encodes none and serves identical bytes, so the files on disk
// are reused.
TEST_F(DemoFiles, FilesAreMadeAtStartAndNotAgainAfterARestart) {
    EXPECT_EQ(service->audio().encodedCount(), 4);
    auto before = client().Get("/files/t1.mp3")->body;
    start(lumora::demo::test::tinyCatalogue());  // same data folder
    EXPECT_EQ(service->audio().encodedCount(), 0);
    EXPECT_EQ(client().Get("/files/t1.mp3")->body, before);
}

TEST_F(DemoFiles, LazyServiceMakesAFileOnItsFirstRequest) {
    lumora::test::TempDir other;
    ServiceConfig config;
    config.catalogue = std::make_shared<const Catalogue>(Catalogue::fromJson(scaledCatalogue(20, 100, 4, "a@b", "p")));
    // A separate data folder keeps the fixture's already encoded files out of this count.
    config.dataDir = other.path();
    config.jwtSecret = lumora::demo::test::kSecret;
    config.pregenerate = false;
    DemoService lazy(config);
    lazy.start();  // 2,000 tracks: starts at once
    EXPECT_EQ(lazy.audio().encodedCount(), 0);
    httplib::Client c(lazy.apiUrl());
    // The first request encodes the file and raises the count to 1. The repeat returns the same
    // bytes without encoding again.
    auto file = c.Get("/files/p7-t42.mp3");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(lazy.audio().encodedCount(), 1);
    EXPECT_EQ(c.Get("/files/p7-t42.mp3")->body, file->body);
    EXPECT_EQ(lazy.audio().encodedCount(), 1);
    auto decoded = lumora::demo::test::decodeMp3(file->body);
    ASSERT_TRUE(decoded.ok);
    // The decoded length must match the catalogue's audio seconds within a millisecond, which
    // relies on gapless decoding removing padding.
    EXPECT_NEAR(decoded.seconds(), lazy.catalogue()->metadataById("p7-t42")->audio.seconds, 0.001);
}
