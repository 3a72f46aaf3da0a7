/*
 * Provides the shared test setup for the demo service: a small JSON catalogue, an in-memory MP3
 * decoder, and a gtest fixture that runs a DemoService on a temporary data folder and talks to it
 * over HTTP. SetUp calls start with the tiny catalogue, and start stops any running service first,
 * so a test can restart with another catalogue or other options. TearDown stops the service. Each
 * request helper builds a fresh httplib client from the service's API URL and adds a bearer header
 * only when a token is given. When an answer is missing or unexpected, the helpers record a
 * non-fatal gtest failure and return an empty value instead of throwing.
 */
#include "demo_fixture.hpp"

#include <mpg123.h>

namespace lumora::demo::test {

// The data mixes string and numeric ids, and includes references that point nowhere (playlist 2 on
// the first customer, an unknown event). It gives media types both as numbers and as strings, and
// includes two entries with audio set to none, so tests can see how the service handles each case.
Json tinyCatalogue() {
    // A raw string literal means the quotes need no escaping. If the literal were malformed,
    // Json::parse would throw inside SetUp and fail every test.
    return Json::parse(R"({
  "customers": [
    {
      "id": "c1", "email": "ana@example.com", "password": "s3nha", "name": "Loja da Ana",
      "logo": "{api_url}/files/logo.svg", "plan": "gold",
      "playlists": ["p1", 2],
      "events": ["ev1", "no-such-event"],
      "events_settings": [
        {"id": 1, "event_id": "ev1", "frequency_type": 1, "interval": 1, "exact_time": "09:00", "updated_at": "s1"},
        {"id": 2, "event_id": "ev1", "frequency_type": 0, "interval": 2, "start_time": "08:00", "end_time": "10:00",
         "time_interval": 600, "valid_days": [1, 2, 3], "updated_at": "s2"}
      ],
      "spots": [{"steps": [{"position": 2, "type": 1}, {"position": 1, "type": 0}]}],
      "player_configurations": {"music_volume": 70, "event_volume": 30, "cross_fade": 0}
    },
    {"id": 2, "email": "Bia@Example.com", "password": "outra", "name": "Bia"}
  ],
  "playlists": [
    {"id": "p1", "name": "Rock", "updated_at": "u1", "items": [
      {"type": 1, "item_id": "t1"},
      {"type": 1, "item_id": "t2", "media_type": "1"},
      {"type": 0, "item_id": "col1", "title": "Coleção", "collection_items": [{"metadata_id": "t3"}, {"metadata_id": "t1"}]},
      {"type": 0, "item_id": "col2", "title": "Vazia"},
      {"type": 2, "item_id": "odd", "title": "Estranho"}
    ]},
    {"id": 2, "name": "Jazz", "items": []}
  ],
  "metadata": [
    {"id": "t1", "title": "Um", "artist": "A", "duration": 1.5, "media_type": 0, "updated_at": "m1"},
    {"id": "t2", "title": "Dois", "artist": "B", "duration": 1, "media_type": "1"},
    {"id": "t3", "title": "Três", "artist": "C", "duration": 2},
    {"id": "ev1", "title": "Spot", "artist": "S", "duration": 1, "updated_at": "e1"},
    {"id": "silent", "title": "Sem áudio", "audio": "none"},
    {"id": "ext", "title": "Externo", "duration": 1, "audio": "none", "download_url": "{api_url}/files/t1.mp3"}
  ]
})");
}

// Feeds the whole buffer to mpg123 in one call, then reads decoded PCM in 64 KiB chunks until the
// decoder asks for more input or reports the end. It keeps the last reported rate and channel
// count and converts the byte total into frames.
Decoded decodeMp3(const std::string& bytes) {
    Decoded d;
    mpg123_init();
    int err = MPG123_OK;
    mpg123_handle* h = mpg123_new(nullptr, &err);
    if (!h) {
        d.error = "mpg123_new failed";
        return d;
    }
    // Gapless mode trims encoder padding, so the decoded length can match the track's duration.
    // Quiet mode stops libmpg123 from printing to stderr on bad frames.
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);
    // The feed API decodes from memory. Because every byte is fed at once, a later
    // MPG123_NEED_MORE means the input is used up, not that something failed.
    if (mpg123_open_feed(h) != MPG123_OK || mpg123_feed(h, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != MPG123_OK) {
        d.error = mpg123_strerror(h);
        mpg123_delete(h);
        return d;
    }
    // The buffer is scratch space only: decoded samples are counted, not kept.
    std::vector<unsigned char> out(1 << 16);
    std::size_t bytesOut = 0;
    for (;;) {
        std::size_t got = 0;
        int rc = mpg123_read(h, out.data(), out.size(), &got);
        // The bytes in got are added before the return code is checked, because a read that
        // reports a new format or the end can still have produced samples.
        bytesOut += got;
        // NEW_FORMAT arrives before the first samples and again whenever the format changes. Only
        // the most recent rate and channels are kept.
        if (rc == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123_getformat(h, &rate, &channels, &encoding);
            d.rate = rate;
            d.channels = channels;
            continue;
        }
        if (rc == MPG123_OK) continue;
        if (rc == MPG123_NEED_MORE || rc == MPG123_DONE) break;
        d.error = mpg123_plain_strerror(rc);
        mpg123_delete(h);
        return d;
    }
    mpg123_delete(h);
    // Frames assume 2 bytes per sample, which is mpg123's default signed 16-bit output; the
    // encoding read above is not checked. For example, 176,400 bytes in stereo gives 176400 / 4 =
    // 44,100 frames, one second at 44.1 kHz.
    if (d.channels > 0) d.frames = bytesOut / (2 * std::size_t(d.channels));
    // A stream that never reports a format or yields no samples counts as a failure, so an empty
    // or non-MP3 body cannot pass as audio.
    d.ok = d.rate > 0 && d.frames > 0;
    if (!d.ok) d.error = "no audio decoded";
    return d;
}

// Any running service is stopped first. dir lives for the whole test, so a restart reuses the same
// data folder with the new catalogue or options.
void DemoServiceTest::start(const Json& catalogue, bool pregenerate, std::int64_t tokenTtlSeconds) {
    stopService();
    ServiceConfig config;
    // The catalogue is parsed once and shared with the service as a const object.
    config.catalogue = std::make_shared<const Catalogue>(Catalogue::fromJson(catalogue));
    config.dataDir = dir.path();
    config.jwtSecret = kSecret;
    config.pregenerate = pregenerate;
    config.tokenTtlSeconds = tokenTtlSeconds;
    config.encodeThreads = 2;
    config.httpThreads = 16;
    service = std::make_unique<DemoService>(config);
    service->start();
}

// With no service this only resets a null pointer. The pointer is cleared after stop, so later
// calls find no service.
void DemoServiceTest::stopService() {
    if (service) service->stop();
    service.reset();
}

// A new client is made for each call, so no connection state carries over between requests. The 5
// s connect timeout bounds a service that is down, and the 30 s read timeout bounds a stalled
// body.
httplib::Client DemoServiceTest::client() const {
    httplib::Client c(service->apiUrl());
    c.set_connection_timeout(5);
    c.set_read_timeout(30);
    return c;
}

// Posts the credentials as JSON and returns the answer's data member as the token. On no answer or
// a non-200 status it records a failure and returns an empty string, which bearer turns into no
// header.
std::string DemoServiceTest::login(const std::string& email, const std::string& password) {
    Json body = Json::object();
    body["email"] = email;
    body["password"] = password;
    auto res = client().Post("/customer/login", body.dump(), "application/json");
    if (!res || res->status != 200) {
        ADD_FAILURE() << "login failed";
        return {};
    }
    // Throws if the body is not JSON or data is not a string; gtest reports the exception as a
    // test failure.
    return Json::parse(res->body)["data"].get<std::string>();
}

httplib::Headers DemoServiceTest::bearer(const std::string& token) {
    // An empty token means an unauthenticated request, so no Authorization header is sent at all.
    if (token.empty()) return {};
    return {{"Authorization", "Bearer " + token}};
}

httplib::Result DemoServiceTest::get(const std::string& path, const std::string& token) const {
    return client().Get(path.c_str(), bearer(token));
}

httplib::Result DemoServiceTest::post(const std::string& path, const std::string& body, const std::string& token) const {
    return client().Post(path.c_str(), bearer(token), body, "application/json");
}

// Checks the status, and checks that Content-Type starts with application/json; rfind at position
// 0 is a prefix test, so a charset suffix is allowed. Parsing with exceptions off yields a
// discarded value for a bad body, so the object check fails instead of the test aborting.
Json DemoServiceTest::getJson(const std::string& path, const std::string& token, int status) const {
    auto res = get(path, token);
    if (!res) {
        ADD_FAILURE() << "GET " << path << ": no answer";
        return nullptr;
    }
    EXPECT_EQ(res->status, status) << "GET " << path << ": " << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type").rfind("application/json", 0), 0u) << path;
    Json body = Json::parse(res->body, nullptr, false);
    EXPECT_TRUE(body.is_object()) << path << ": " << res->body;
    return body;
}

// Sends no token. Any method other than GET or DELETE goes out as a POST with the body serialised,
// so the default null body posts the text null.
Json DemoServiceTest::control(const std::string& method, const std::string& path, const Json& body) const {
    auto c = client();
    httplib::Result res = method == "GET"      ? c.Get(path.c_str())
                          : method == "DELETE" ? c.Delete(path.c_str())
                                               : c.Post(path.c_str(), body.dump(), "application/json");
    if (!res) {
        ADD_FAILURE() << method << " " << path << ": no answer";
        return nullptr;
    }
    EXPECT_EQ(res->status, 200) << method << " " << path << ": " << res->body;
    return Json::parse(res->body, nullptr, false);
}

// A path that was never requested is absent from paths, and value() turns that into 0.
int DemoServiceTest::requestsFor(const std::string& path) const {
    Json stats = control("GET", "/_control/stats")["data"];
    return stats["paths"].value(path, 0);
}

} // namespace lumora::demo::test
