#include "net/http_client.hpp"

#include "base/run_sync.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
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

TEST_F(HttpClientTest, ABodyInMemoryLargerThanItsLimitFailsAsTooLarge) {
    const std::string big(4 * 1024 * 1024, 'x');  // sent in many pieces: the limit stops it part way
    server.http().Get("/big", [&big](const httplib::Request&, httplib::Response& res) { res.set_content(big, "text/plain"); });
    server.start();
    struct Case {
        std::size_t limit;
        bool fits;
    };
    for (const Case c : {Case{0, true}, Case{big.size(), true}, Case{big.size() - 1, false}, Case{1000, false}}) {
        SCOPED_TRACE(c.limit);
        HttpRequest request = HttpRequest::get(server.url("/big"));
        request.maxBodyBytes = c.limit;
        if (c.fits) {
            EXPECT_EQ(run(request).body.size(), big.size());
        } else {
            EXPECT_THROW(run(request), HttpBodyTooLarge);
        }
    }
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

namespace {

// Holds requests on the server until tickets are handed out, one per request
// let through.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    int tickets = 0;
    int inside = 0;

    void hold(httplib::Response& res) {
        std::unique_lock lock(m);
        ++inside;
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return tickets > 0; });
        if (tickets > 0) --tickets;
        --inside;
        res.set_content("held", "text/plain");
    }
    void release(int n) {
        std::lock_guard lock(m);
        tickets += n;
        cv.notify_all();
    }
    int held() {
        std::lock_guard lock(m);
        return inside;
    }
};

// Five servers are five hosts to libcurl: together they take 80 connections, more
// than the client hands to libcurl at once, so what they see together is what the
// client let through. Every server holds "/hold" at the gate and records the name
// in "/q/<name>" as it arrives. The client is declared after the servers, so it
// closes its connections before they stop.
struct HttpClientQueueTest : ::testing::Test {
    Gate gate;
    std::mutex m;
    std::vector<std::string> arrivals;
    std::array<TestServer, 5> servers;
    RunLoop loop;
    HttpClient http;
    TaskScope scope;
    Timer poll = loop.every(10, [] {});  // the conditions below change on server threads

    ~HttpClientQueueTest() override { gate.release(1 << 20); }  // a failed test leaves none held

    void startAll() {
        for (auto& s : servers) {
            s.http().set_keep_alive_max_count(1000);
            s.start();
        }
    }
    void routeHoldAndRecord() {
        for (auto& s : servers) {
            s.http().Get("/hold", [&](const httplib::Request&, httplib::Response& res) { gate.hold(res); });
            s.http().Get(R"(/q/(\w+))", [&](const httplib::Request& req, httplib::Response& res) {
                std::lock_guard lock(m);
                arrivals.push_back(req.matches[1]);
                res.set_content("ok", "text/plain");
            });
        }
    }
    std::vector<std::string> arrived() {
        std::lock_guard lock(m);
        return arrivals;
    }
    // Starts a request now; its body, or "error: " and the error, lands in `out`.
    void start(TaskScope& in, HttpRequest r, std::string& out) {
        in.spawn([](HttpClient& http, RunLoop& loop, HttpRequest r, std::string& out) -> Task<void> {
            try {
                out = (co_await http.fetch(loop, std::move(r))).body;
            } catch (const HttpError& e) {
                out = std::string("error: ") + e.what();
            }
        }(http, loop, std::move(r), out));
    }
    // Starts `holds.size()` held requests, spread over servers[0..hosts), and
    // waits until the servers hold them all.
    void fill(std::deque<std::string>& holds, std::size_t hosts) {
        for (std::size_t i = 0; i < holds.size(); ++i)
            start(scope, HttpRequest::get(servers[i % hosts].url("/hold")), holds[i]);
        ASSERT_TRUE(loop.runUntil([&] { return gate.held() == static_cast<int>(holds.size()); }, 20000));
    }
    bool allSet(const std::deque<std::string>& results) {
        return loop.runUntil(
            [&] { return std::ranges::none_of(results, [](const std::string& s) { return s.empty(); }); }, 30000);
    }
};

} // namespace

TEST_F(HttpClientQueueTest, RunsManyRequestsAtOnceWithAtMostSixteenPerHostAndSixtyFourInAll) {
    std::condition_variable cv;
    int inside = 0;
    int most = 0;
    std::array<int, 5> insideHost{};
    std::array<int, 5> mostHost{};
    for (std::size_t h = 0; h < servers.size(); ++h)
        servers[h].http().Get("/n", [&, h](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(m);
            most = std::max(most, ++inside);
            mostHost[h] = std::max(mostHost[h], ++insideHost[h]);
            cv.notify_all();
            // The first answers wait until as many as the client allows are here, the
            // rest take a little while, so the peaks are what the client let through.
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return most >= 64; });
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            lock.lock();
            --inside;
            --insideHost[h];
            res.set_content("ok", "text/plain");
        });
    startAll();

    std::deque<std::string> results(500);
    for (std::size_t i = 0; i < results.size(); ++i)
        start(scope, HttpRequest::get(servers[i % servers.size()].url("/n")), results[i]);
    ASSERT_TRUE(allSet(results));
    EXPECT_EQ(most, 64);
    for (int peak : mostHost) EXPECT_LE(peak, 16);
    EXPECT_EQ(std::ranges::count(results, "ok"), 500);
    int received = 0;
    for (const auto& s : servers) received += s.requestCount();
    EXPECT_EQ(received, 500);
}

TEST_F(HttpClientQueueTest, QueuedRequestsLeaveInOrderWithoutTimingOutAndACancelledOneNeverLeaves) {
    routeHoldAndRecord();
    startAll();

    // Held requests take all of the first host's connections; the requests after
    // them wait in its queue.
    std::deque<std::string> holds(16);
    fill(holds, 1);
    std::deque<std::string> queued(4);
    std::string cancelled;
    auto queue = [&](const std::string& name, TaskScope& in, std::string& out) {
        HttpRequest r = HttpRequest::get(servers[0].url("/q/" + name));
        r.connectTimeoutMs = 300;
        r.timeoutMs = 300;
        start(in, r, out);
    };
    queue("a", scope, queued[0]);
    {
        TaskScope dropped;
        queue("cancelled", dropped, cancelled);
    }
    queue("b", scope, queued[1]);
    queue("c", scope, queued[2]);
    queue("d", scope, queued[3]);
    // Twice their time-outs pass while they wait.
    loop.runUntil([] { return false; }, 600);
    EXPECT_TRUE(arrived().empty());

    // One held request that ends frees one connection: the queued requests take
    // it one after another, so they arrive strictly in their order.
    gate.release(1);
    ASSERT_TRUE(allSet(queued)) << testing::PrintToString(arrived());
    EXPECT_EQ(arrived(), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(std::ranges::count(queued, "ok"), 4);
    EXPECT_EQ(gate.held(), 15);
    gate.release(15);
    ASSERT_TRUE(allSet(holds));
    EXPECT_EQ(cancelled, "");
}

TEST_F(HttpClientQueueTest, AHostWithAFullQueueHoldsUpNoOtherHost) {
    routeHoldAndRecord();
    startAll();

    // The first host's connections are all held and hundreds more wait for them.
    std::deque<std::string> holds(16);
    fill(holds, 1);
    std::deque<std::string> waiting(300);
    for (auto& out : waiting) start(scope, HttpRequest::get(servers[0].url("/q/waiting")), out);

    std::deque<std::string> other(1);
    start(scope, HttpRequest::get(servers[1].url("/q/other")), other[0]);
    ASSERT_TRUE(allSet(other));
    EXPECT_EQ(other[0], "ok");
    EXPECT_EQ(arrived(), std::vector<std::string>{"other"});
    EXPECT_EQ(gate.held(), 16);

    gate.release(16);
    ASSERT_TRUE(allSet(holds));
    ASSERT_TRUE(allSet(waiting));
    EXPECT_EQ(std::ranges::count(waiting, "ok"), 300);
}

TEST_F(HttpClientQueueTest, WhenAllPlacesAreTakenAnotherHostGetsTheNextOneBeforeABusyHostsQueue) {
    routeHoldAndRecord();
    startAll();

    // Four hosts' held requests take all the client hands to libcurl, and the
    // first host has more waiting; then the fifth host asks.
    std::deque<std::string> holds(64);
    fill(holds, 4);
    std::deque<std::string> first(8);
    for (auto& out : first) start(scope, HttpRequest::get(servers[0].url("/q/first")), out);
    std::deque<std::string> fifth(1);
    start(scope, HttpRequest::get(servers[4].url("/q/fifth")), fifth[0]);
    loop.runUntil([] { return false; }, 200);
    EXPECT_TRUE(arrived().empty());

    // Whichever host's held request ends, the place goes to the fifth host.
    gate.release(1);
    ASSERT_TRUE(allSet(fifth));
    EXPECT_EQ(arrived().front(), "fifth");

    gate.release(64);
    ASSERT_TRUE(allSet(holds));
    ASSERT_TRUE(allSet(first));
    EXPECT_EQ(std::ranges::count(first, "ok"), 8);
}

TEST_F(HttpClientQueueTest, DestroyingTheClientEndsRunningAndQueuedTransfersAndLeavesNoFile) {
    std::atomic<bool> closing{false};
    for (auto& s : servers)
        s.http().Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("audio/mpeg", [&](size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return !closing && sink.write("data", 4);
            });
        });
    startAll();
    TempDir dir;
    {
        HttpClient client;
        TaskScope running;
        // 20 for each host: 16 of each could run, 64 in all do, the rest are queued.
        for (std::size_t i = 0; i < 100; ++i) {
            HttpRequest r = HttpRequest::get(servers[i % servers.size()].url("/endless"));
            r.saveTo = dir.path() / (std::to_string(i) + ".bin");
            running.spawn([](HttpClient& c, RunLoop& l, HttpRequest r) -> Task<void> {
                co_await c.fetch(l, std::move(r));
            }(client, loop, std::move(r)));
        }
        ASSERT_TRUE(loop.runUntil([&] { return test::listTree(dir.path()).size() == 64; }, 20000));
        // The awaiters go first, as they must; the client takes their aborts with it.
    }
    closing = true;
    EXPECT_TRUE(test::listTree(dir.path()).empty());
    int received = 0;
    for (const auto& s : servers) received += s.requestCount();
    EXPECT_EQ(received, 64);
}
