#include "net/http_client.hpp"

#include "base/run_sync.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

using namespace lumora;
using namespace lumora::net;
using lumora::test::TempDir;
using lumora::test::TestServer;

namespace {

struct HttpClientTest : ::testing::Test {
    TestServer server;
    RunLoop loop;
    HttpClient http;

    Task<HttpResponse> send(HttpRequest r) { co_return co_await http.fetch(loop, std::move(r)); }
    HttpResponse run(HttpRequest r) { return runSync(loop, send(std::move(r)), 20000); }
    std::string failure(HttpRequest r) {
        try {
            run(std::move(r));
        } catch (const HttpError& e) {
            return e.what();
        }
        return "no failure";
    }
};

} // namespace

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAndReadsAnyStatus) {
    server.http().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 201;
        res.set_content(req.get_header_value("Authorization") + "|" + req.get_header_value("Content-Type") + "|" +
                            req.body,
                        "text/plain");
    });
    server.http().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("{\"error\":\"nope\"}", "application/json");
    });
    server.start();

    HttpRequest post;
    post.method = "POST";
    post.url = server.url("/echo");
    post.headers = {"Authorization: Bearer abc", "Content-Type: application/json"};
    post.body = "{\"a\":1}";
    const HttpResponse r = run(post);
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.body, "Bearer abc|application/json|{\"a\":1}");

    const HttpResponse missing = run(HttpRequest::get(server.url("/missing")));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "{\"error\":\"nope\"}");
}

TEST_F(HttpClientTest, ReusesOneConnectionForRequestsToTheSameHost) {
    std::mutex m;
    std::set<int> ports;
    server.http().set_keep_alive_max_count(100);
    server.http().Get("/p", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(m);
        ports.insert(req.remote_port);
        res.set_content("x", "text/plain");
    });
    server.start();
    for (int i = 0; i < 10; ++i) run(HttpRequest::get(server.url("/p")));
    EXPECT_EQ(ports.size(), 1u);
}

TEST_F(HttpClientTest, KeepsManyRequestsInFlightOverSixteenConnectionsPerHost) {
    std::mutex m;
    std::condition_variable cv;
    int inside = 0;
    int most = 0;
    server.http().set_keep_alive_max_count(100);
    server.http().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(m);
        most = std::max(most, ++inside);
        cv.notify_all();
        // Hold the first answers until 16 are being served together (or 5 s pass).
        cv.wait_for(lock, std::chrono::seconds(5), [&] { return most >= 16; });
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        lock.lock();
        --inside;
        res.set_content("done", "text/plain");
    });
    server.start();
    std::vector<Task<HttpResponse>> all;
    for (int i = 0; i < 64; ++i) {
        HttpRequest r = HttpRequest::get(server.url("/slow"));
        // Four rounds of 600 ms: the last transfers wait far longer than this
        // for a connection, without timing out.
        r.connectTimeoutMs = 1500;
        all.push_back(send(r));
    }
    const auto responses = runSync(loop, whenAll(std::move(all)), 20000);
    EXPECT_EQ(most, 16);
    for (const auto& r : responses) EXPECT_EQ(r.body, "done");
}

TEST_F(HttpClientTest, FollowsRedirectsUpToTheLimit) {
    server.http().Get(R"(/hop/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        const int n = std::stoi(req.matches[1]);
        if (n == 0) {
            res.set_content("arrived", "text/plain");
        } else {
            res.set_redirect(server.url("/hop/" + std::to_string(n - 1)));
        }
    });
    server.start();
    const HttpResponse ten = run(HttpRequest::get(server.url("/hop/10")));
    EXPECT_EQ(ten.body, "arrived");
    EXPECT_EQ(ten.finalUrl, server.url("/hop/0"));
    EXPECT_EQ(failure(HttpRequest::get(server.url("/hop/11"))), "Maximum (10) redirects followed");

    HttpRequest noFollow = HttpRequest::get(server.url("/hop/1"));
    noFollow.maxRedirects = 0;
    EXPECT_EQ(run(noFollow).status, 302);
}

TEST_F(HttpClientTest, RefusesEverySchemeButHttpAndHttps) {
    server.start();
    EXPECT_EQ(failure(HttpRequest::get("file:///etc/hostname")), "Protocol \"file\" not supported or disabled in libcurl");
    EXPECT_NE(failure(HttpRequest::get("ftp://127.0.0.1/x")), "no failure");
    EXPECT_NE(failure(HttpRequest::get("not an address")), "no failure");
    // Nor may a redirect lead to another scheme.
    server.http().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("file:///etc/hostname");
    });
    EXPECT_NE(failure(HttpRequest::get(server.url("/to-file"))), "no failure");
}

TEST_F(HttpClientTest, StreamsIntoAFileOnlyWhenTheWholeTransferSucceeds) {
    const std::string big(3 << 20, 'z');
    server.http().Get("/big", [&](const httplib::Request&, httplib::Response& res) { res.set_content(big, "audio/mpeg"); });
    server.http().Get("/empty", [&](const httplib::Request&, httplib::Response& res) { res.set_content("", "audio/mpeg"); });
    server.http().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("not here", "text/plain");
    });
    server.start();
    TempDir dir;

    HttpRequest ok = HttpRequest::get(server.url("/big"));
    ok.saveTo = dir.path() / "big.bin";
    ok.requireSuccess = true;
    EXPECT_TRUE(run(ok).body.empty());
    EXPECT_EQ(test::readFile(dir.path() / "big.bin"), big);

    HttpRequest empty = HttpRequest::get(server.url("/empty"));
    empty.saveTo = dir.path() / "empty.bin";
    run(empty);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "empty.bin"));

    HttpRequest gone = HttpRequest::get(server.url("/gone"));
    gone.saveTo = dir.path() / "gone.bin";
    gone.requireSuccess = true;
    EXPECT_EQ(failure(gone), "The requested URL returned error: 404");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "gone.bin"));
}

TEST_F(HttpClientTest, AStalledBodyEndsWithAnErrorAndLeavesNoFile) {
    server.http().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1000, "audio/mpeg", [&](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset == 0) return sink.write("0123456789", 10);
            while (!server.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return false;
        });
    });
    server.start();
    TempDir dir;
    HttpRequest r = HttpRequest::get(server.url("/stall"));
    r.saveTo = dir.path() / "stall.bin";
    r.lowSpeedBytes = 100;  // the rate is averaged over a few seconds, so the first bytes count for a while
    r.lowSpeedSeconds = 1;
    EXPECT_NE(failure(r).find("Operation too slow"), std::string::npos);
    EXPECT_TRUE(test::listTree(dir.path()).empty());
}

TEST_F(HttpClientTest, DroppingTheAwaiterAbortsTheTransferAndRemovesItsFile) {
    std::atomic<bool> started{false};
    server.http().Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("audio/mpeg", [&](size_t, httplib::DataSink& sink) {
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return !server.stopping() && sink.write("data", 4);
        });
    });
    server.start();
    TempDir dir;
    Timer poll = loop.every(10, [] {});  // the conditions below change on other threads
    {
        TaskScope scope;
        HttpRequest r = HttpRequest::get(server.url("/endless"));
        r.saveTo = dir.path() / "endless.bin";
        scope.spawn([](HttpClientTest& t, HttpRequest r) -> Task<void> { co_await t.http.fetch(t.loop, std::move(r)); }(
            *this, r));
        ASSERT_TRUE(loop.runUntil([&] { return started && std::filesystem::exists(dir.path() / "endless.bin"); }, 5000));
    }
    // The network thread removes the file once it has taken the abort.
    loop.runUntil([&] { return test::listTree(dir.path()).empty(); }, 5000);
    EXPECT_TRUE(test::listTree(dir.path()).empty());
}
