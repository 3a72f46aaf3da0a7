// A demo service on a free loopback port with a tiny catalogue in a fresh data
// folder, an HTTP client for it, and an MP3 decoder for checking its audio.
#pragma once

#include "catalogue.hpp"
#include "demo_service.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdint>
#include <memory>
#include <string>

namespace lumora::demo::test {

constexpr const char* kSecret = "test-secret-for-demo-tests";

// Two customers, two playlists (single items, an event-marked item, a
// collection, a collection without items, an unknown type), short tracks.
Json tinyCatalogue();

struct Decoded {
    bool ok = false;
    std::string error;
    long rate = 0;
    int channels = 0;
    std::size_t frames = 0;  // per channel
    double seconds() const { return rate ? double(frames) / double(rate) : 0.0; }
};
// Decodes a whole MP3 file from memory with libmpg123.
Decoded decodeMp3(const std::string& bytes);

class DemoServiceTest : public ::testing::Test {
protected:
    void SetUp() override { start(tinyCatalogue()); }
    void TearDown() override { stopService(); }

    void start(const Json& catalogue, bool pregenerate = true, std::int64_t tokenTtlSeconds = 24 * 3600);
    void stopService();

    httplib::Client client() const;
    // The token of a successful login, failing the test otherwise.
    std::string login(const std::string& email = "ana@example.com", const std::string& password = "s3nha");
    static httplib::Headers bearer(const std::string& token);

    httplib::Result get(const std::string& path, const std::string& token) const;
    httplib::Result post(const std::string& path, const std::string& body, const std::string& token) const;
    // The parsed body of a GET, expecting `status`.
    Json getJson(const std::string& path, const std::string& token, int status = 200) const;
    Json control(const std::string& method, const std::string& path, const Json& body = nullptr) const;
    int requestsFor(const std::string& path) const;

    lumora::test::TempDir dir;
    std::unique_ptr<DemoService> service;
};

} // namespace lumora::demo::test
