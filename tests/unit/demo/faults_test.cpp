// The fault switches of /_control/faults and the counts of /_control/stats.
#include "demo_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace lumora::demo;
using lumora::demo::test::DemoServiceTest;

using DemoFaults = DemoServiceTest;
using Clock = std::chrono::steady_clock;

namespace {
// Uses the steady clock, which cannot jump backwards, so delay and stall timings stay reliable.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
} // namespace

// A delay rule on one exact path slows only that path; a request to another path stays under the
// 500 ms.
TEST_F(DemoFaults, DelayAnEndpoint) {
    std::string token = login();
    control("POST", "/_control/faults", Json{{"path", "/customer/c1"}, {"delay_ms", 500}});
    auto start = Clock::now();
    EXPECT_EQ(get("/customer/c1", token)->status, 200);
    EXPECT_GE(secondsSince(start), 0.5);
    start = Clock::now();
    EXPECT_EQ(get("/metadata/t1", token)->status, 200);  // other paths are not touched
    EXPECT_LT(secondsSince(start), 0.5);
}

// A trailing * matches any rest of the path, so both playlist ids get the simulated 500 with the
// fixed error body. DELETE on the faults endpoint removes the rule.
TEST_F(DemoFaults, AnswerWithAStatus) {
    std::string token = login();
    control("POST", "/_control/faults", Json{{"path", "/playlist-item/playlist/*"}, {"status", 500}});
    auto res = get("/playlist-item/playlist/p1", token);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(Json::parse(res->body), (Json{{"error", "Falha simulada (status 500)"}}));
    EXPECT_EQ(get("/playlist-item/playlist/2", token)->status, 500);
    control("DELETE", "/_control/faults");
    EXPECT_EQ(get("/playlist-item/playlist/p1", token)->status, 200);
}

// The rule's method is written in lower case and still applies to the POST login.
TEST_F(DemoFaults, StatusForTheLoginToo) {
    control("POST", "/_control/faults", Json{{"path", "/customer/login"}, {"method", "post"}, {"status", 401}});
    auto res = post("/customer/login", R"({"email":"ana@example.com","password":"s3nha"})", "");
    EXPECT_EQ(res->status, 401);
}

// A body rule replaces the whole answer with raw text while keeping status 200, and the content
// type becomes HTML. A client must cope with a success whose body is not JSON.
TEST_F(DemoFaults, ABodyThatIsNotJson) {
    std::string token = login();
    control("POST", "/_control/faults", Json{{"path", "/customer/c1"}, {"body", "<html>Bad gateway</html>"}});
    auto res = get("/customer/c1", token);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "<html>Bad gateway</html>");
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
}

// Rules can be posted as a bare array. A data rule replaces only the data member: the login answer
// becomes exactly {"data":42}, and the playlist gets a string where a list belongs.
TEST_F(DemoFaults, DataOfTheWrongType) {
    std::string token = login();
    control("POST", "/_control/faults",
            Json::array({Json{{"path", "/customer/login"}, {"data", 42}},
                         Json{{"path", "/playlist-item/playlist/p1"}, {"data", "not a list"}}}));
    auto res = post("/customer/login", R"({"email":"ana@example.com","password":"s3nha"})", "");
    EXPECT_EQ(Json::parse(res->body), (Json{{"data", 42}}));
    EXPECT_EQ(getJson("/playlist-item/playlist/p1", token)["data"], "not a list");
}

// Status and error can be set together; the 201 answer still carries the real token in data next
// to the error.
TEST_F(DemoFaults, A201WithAnError) {
    control("POST", "/_control/faults", Json{{"path", "/customer/login"}, {"status", 201}, {"error", "Conta suspensa"}});
    auto res = post("/customer/login", R"({"email":"ana@example.com","password":"s3nha"})", "");
    EXPECT_EQ(res->status, 201);
    Json body = Json::parse(res->body);
    EXPECT_EQ(body["error"], "Conta suspensa");
    EXPECT_TRUE(body["data"].is_string());  // the token is still there: the client must not take it
}

// Two rules on one path, each with times 1, are used in order. The first answer has result false
// with its message, the second has result false with no message, the third request sees the real
// answer, and spent rules disappear from the listing.
TEST_F(DemoFaults, ResultFalseWithAndWithoutMessage) {
    std::string token = login();
    control("POST", "/_control/faults",
            Json::array({Json{{"path", "/customer-preferences/customer/c1"}, {"result", false}, {"message", "Sem plano"}, {"times", 1}},
                         Json{{"path", "/customer-preferences/customer/c1"}, {"result", false}, {"times", 1}}}));
    Json first = getJson("/customer-preferences/customer/c1", token);
    EXPECT_EQ(first["result"], false);
    EXPECT_EQ(first["message"], "Sem plano");
    Json second = getJson("/customer-preferences/customer/c1", token);
    EXPECT_EQ(second["result"], false);
    EXPECT_FALSE(second.contains("message"));
    EXPECT_EQ(getJson("/customer-preferences/customer/c1", token)["result"], true);  // both used up
    EXPECT_EQ(control("GET", "/_control/faults")["data"], Json::array());
}

// unwrap_data lifts data's contents to the top level, so the download answer becomes just the url.
// omit removes the listed members, which leaves an empty object.
TEST_F(DemoFaults, OmitAndUnwrap) {
    std::string token = login();
    control("POST", "/_control/faults",
            Json::array({Json{{"path", "/metadata/download/t1"}, {"unwrap_data", true}},
                         Json{{"path", "/metadata/t1"}, {"omit", {"data"}}}}));
    EXPECT_EQ(getJson("/metadata/download/t1", token), (Json{{"url", service->apiUrl() + "/files/t1.mp3"}}));
    EXPECT_EQ(getJson("/metadata/t1", token), Json::object());
}

// Rules also match file paths fetched without a token, and a different file is left alone.
TEST_F(DemoFaults, AudioNotFound) {
    control("POST", "/_control/faults", Json{{"path", "/files/t1.mp3"}, {"status", 404}});
    auto res = client().Get("/files/t1.mp3");
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(client().Get("/files/t3.mp3")->status, 200);
}

// reset_after_bytes drops the connection after exactly that many body bytes, so httplib reports a
// failed result. Once the rule is cleared, the full file is longer than the cut-off.
TEST_F(DemoFaults, AudioResetAfterNBytes) {
    control("POST", "/_control/faults", Json{{"path", "/files/t3.mp3"}, {"reset_after_bytes", 5000}});
    std::size_t received = 0;
    auto c = client();
    // A content receiver sees the bytes that arrive before the break; a plain Get that fails gives
    // no body to inspect.
    auto res = c.Get("/files/t3.mp3", [&](const char*, std::size_t n) {
        received += n;
        return true;
    });
    EXPECT_FALSE(res);  // the body broke off
    EXPECT_EQ(received, 5000u);
    control("DELETE", "/_control/faults");
    auto whole = client().Get("/files/t3.mp3");
    ASSERT_TRUE(whole);
    EXPECT_GT(whole->body.size(), 5000u);
}

// stall_after_bytes sends that many body bytes and then nothing more.
TEST_F(DemoFaults, AudioStallUntilCleared) {
    control("POST", "/_control/faults", Json{{"path", "/files/t3.mp3"}, {"stall_after_bytes", 1000}});
    auto c = client();
    // 0 s plus 400,000 µs gives a 400 ms read timeout, so the client gives up on the stall instead
    // of waiting the usual 30 s.
    c.set_read_timeout(0, 400000);
    std::size_t received = 0;
    auto start = Clock::now();
    auto res = c.Get("/files/t3.mp3", [&](const char*, std::size_t n) {
        received += n;
        return true;
    });
    EXPECT_FALSE(res);  // read time-out
    EXPECT_EQ(received, 1000u);
    EXPECT_GE(secondsSince(start), 0.4);

    // A stall that a clear ends: the rest of the body follows.
    control("POST", "/_control/faults", Json{{"path", "/files/t3.mp3"}, {"stall_after_bytes", 10}});
    // Clearing the rules from another thread while the download is stalled releases it, and the
    // rest of the body follows. Comparing with a fresh download shows no bytes were lost or
    // repeated around the stall.
    std::thread clearer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        control("DELETE", "/_control/faults");
    });
    auto full = client().Get("/files/t3.mp3");
    clearer.join();
    ASSERT_TRUE(full);
    EXPECT_EQ(full->status, 200);
    EXPECT_EQ(full->body, client().Get("/files/t3.mp3")->body);
}

// With stall_ms the stall ends on its own after 300 ms, and the body still decodes as valid MP3.
TEST_F(DemoFaults, AudioStallForSomeMilliseconds) {
    control("POST", "/_control/faults", Json{{"path", "/files/t1.mp3"}, {"stall_after_bytes", 100}, {"stall_ms", 300}});
    auto start = Clock::now();
    auto res = client().Get("/files/t1.mp3");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_GE(secondsSince(start), 0.3);
    EXPECT_TRUE(lumora::demo::test::decodeMp3(res->body).ok);
}

TEST_F(DemoFaults, AudioChainOfRedirects) {
    control("POST", "/_control/faults", Json{{"path", "/files/t1.mp3"}, {"redirects", 3}});
    auto c = client();
    auto first = c.Get("/files/t1.mp3");
    EXPECT_EQ(first->status, 302);
    EXPECT_EQ(first->get_header_value("Location"), service->apiUrl() + "/redirect/2/files/t1.mp3");

    // Stats are cleared after the first 302, so only the followed chain is counted. The file path
    // redirects to /redirect/2, then /redirect/1, then /redirect/0, which serves the file: four
    // requests for three redirects.
    control("DELETE", "/_control/stats");
    c.set_follow_location(true);
    auto res = c.Get("/files/t1.mp3");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_TRUE(lumora::demo::test::decodeMp3(res->body).ok);
    Json stats = control("GET", "/_control/stats")["data"];
    EXPECT_EQ(stats["total"], 4);  // the file and three redirects
    EXPECT_EQ(stats["paths"], Json::parse(R"({"/files/t1.mp3":1,"/redirect/0/files/t1.mp3":1,
                                              "/redirect/1/files/t1.mp3":1,"/redirect/2/files/t1.mp3":1})"));
}

// Every non-control request counts, including the login, unknown paths and tokenless file
// downloads. That is 1 login + 2 metadata + 1 file + 1 unknown path = 5.
TEST_F(DemoFaults, StatsCountRequestsPerPathSoACachedFileIsProvenNotFetched) {
    std::string token = login();
    get("/metadata/t1", token);
    get("/metadata/t1", token);
    client().Get("/files/t1.mp3");
    get("/nothing", token);
    Json stats = control("GET", "/_control/stats")["data"];
    EXPECT_EQ(stats["paths"]["/customer/login"], 1);
    EXPECT_EQ(stats["paths"]["/metadata/t1"], 2);
    EXPECT_EQ(stats["paths"]["/files/t1.mp3"], 1);
    EXPECT_EQ(stats["paths"]["/nothing"], 1);
    EXPECT_FALSE(stats["paths"].contains("/_control/stats"));  // control requests are not counted
    EXPECT_EQ(stats["total"], 5);
    // A path never requested reads as 0, which lets a test show that a cached file was not fetched
    // again.
    EXPECT_EQ(requestsFor("/files/t3.mp3"), 0);
    control("DELETE", "/_control/stats");
    EXPECT_EQ(control("GET", "/_control/stats")["data"], Json::parse(R"({"total":0,"paths":{}})"));
}

TEST_F(DemoFaults, RulesAreListedAndBadRulesRefused) {
    // Rules may also come wrapped in a faults member. times counts down on each match, so one 503
    // leaves times 1 in the listing.
    control("POST", "/_control/faults", Json{{"faults", {Json{{"path", "/files/*"}, {"status", 503}, {"times", 2}}}}});
    EXPECT_EQ(client().Get("/files/t1.mp3")->status, 503);
    EXPECT_EQ(control("GET", "/_control/faults")["data"][0]["times"], 1);  // what is left

    struct Case {
        Json rule;
        const char* error;
    };
    // Each bad rule is refused with 400 and an error naming the rule's index and the member at
    // fault, including unknown members such as a misspelt key.
    for (const Case& c : {Case{Json{{"status", 500}}, "fault 0: \"path\" must be a path starting with \"/\" (a final \"*\" matches any rest)"},
                          Case{Json{{"path", "/x"}, {"status", 99}}, "fault 0: \"status\" must be a whole number from 100 to 599"},
                          Case{Json{{"path", "/x"}, {"stauts", 500}}, "fault 0: unknown member \"stauts\""},
                          Case{Json{{"path", "/x"}, {"redirects", 0}}, "fault 0: \"redirects\" must be a whole number from 1 to 50"},
                          Case{Json{{"path", "/x"}, {"body", 5}}, "fault 0: \"body\" must be a string"}}) {
        auto res = client().Post("/_control/faults", Json{{"faults", {c.rule}}}.dump(), "application/json");
        EXPECT_EQ(res->status, 400);
        EXPECT_EQ(Json::parse(res->body)["error"], c.error);
    }
    // Malformed JSON is refused with 400 as well.
    auto res = client().Post("/_control/faults", "{", "application/json");
    EXPECT_EQ(res->status, 400);
}

TEST_F(DemoFaults, ControlAnswersLoopbackOnly) {
    EXPECT_TRUE(isLoopbackAddress("127.0.0.1"));
    EXPECT_TRUE(isLoopbackAddress("127.4.5.6"));
    EXPECT_TRUE(isLoopbackAddress("::1"));
    EXPECT_TRUE(isLoopbackAddress("::ffff:127.0.0.1"));
    EXPECT_FALSE(isLoopbackAddress("10.0.0.1"));
    EXPECT_FALSE(isLoopbackAddress("::ffff:192.168.0.1"));
    EXPECT_FALSE(isLoopbackAddress("128.0.0.1"));
    EXPECT_FALSE(isLoopbackAddress(""));
}

// A stall at byte 0 and a ten-minute delay hold two requests open, and stop must return within 5 s
// instead of waiting for them. The joins then wait for both client threads to finish.
TEST_F(DemoFaults, StopEndsStallsAndDelays) {
    control("POST", "/_control/faults",
            Json::array({Json{{"path", "/files/t1.mp3"}, {"stall_after_bytes", 0}},
                         Json{{"path", "/metadata/t1"}, {"delay_ms", 600000}}}));
    std::thread stalled([&] { client().Get("/files/t1.mp3"); });
    std::thread delayed([&] { client().Get("/metadata/t1"); });
    // The pause gives both requests time to reach the server and block before stop is called.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto start = Clock::now();
    service->stop();
    EXPECT_LT(secondsSince(start), 5.0);
    stalled.join();
    delayed.join();
}
