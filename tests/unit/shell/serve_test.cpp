// Serve mode over real HTTP: the secret and the session cookie, who may reach
// the server, bodies and event streams it refuses to be stopped by, the pages,
// the bridge and its pushes, and the program's way out on a signal.
#include "shell/serve_server.hpp"

#include "serve_session.hpp"
#include "settings/settings.hpp"
#include "support/env_guard.hpp"
#include "support/log_capture.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <csignal>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

// posix_spawn below passes this environment to the child, so the child inherits LUMORA_DATA_DIR
// and SDL_AUDIODRIVER as they are set at the moment of the spawn.
extern char** environ;

using namespace lumora;
using namespace lumora::shell;
using Json = nlohmann::json;

namespace {

// One connection written byte for byte, as a page or another program might.
// Reads give up after 30 s, so a server that never answers fails the test
// rather than stopping it.
class RawConnection {
public:
    // SOCK_CLOEXEC keeps this socket out of any program the test spawns. A failed connect throws,
    // so a test never goes on with a socket that reaches nothing.
    explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // With this receive timeout, a blocking recv that gets no data for 30 s returns -1.
        // readSome and readToEnd take that as failure instead of waiting forever.
        timeval bound{30, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
    }
    ~RawConnection() { ::close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // MSG_NOSIGNAL makes a send on a connection the server has already closed return an error
    // instead of raising SIGPIPE, which would end the whole test binary. The ASSERT returns only
    // from this method, not from the test.
    void send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
    // False if the connection ended or stayed silent before `text` came.
    bool readUntil(const std::string& text) {
        // Searches everything received so far, so text split across several reads is still found,
        // and text that arrived in an earlier read returns true without reading again.
        while (received.find(text) == std::string::npos)
            if (!readSome()) return false;
        return true;
    }
    // True once the server has closed the connection.
    bool readToEnd() {
        // Reads until the peer closes (recv returns 0). A negative result includes the 30 s
        // receive timeout, so a stream the server keeps open makes this return false after 30 s.
        for (;;) {
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n == 0) return true;
            if (n < 0) return false;
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Not closed by the server (whether or not something waits to be read).
    bool open() const {
        char c;
        // A non-blocking peek returns 0 only when the peer has closed. When nothing waits it
        // returns -1 (would block), which counts as open, and any pending byte stays unread.
        return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
    }
    // Every byte read by readUntil, readToEnd and readSome, in order. It is never cleared, so
    // later checks see earlier data too.
    std::string received;

private:
    bool readSome() {
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        received.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    int fd_;
};

// Each test gets a fresh data directory, a Core whose service address refuses connections so every
// service call fails at once, a server on a port the system picks, a listening thread, and a
// cookie session taken from the secret.
struct ServeTest : ::testing::Test {
    test::TempDir data;
    std::unique_ptr<Core> core;
    std::unique_ptr<ServeServer> server;
    std::thread thread;
    int port = 0;
    const std::string secret = makeSecret();
    httplib::Headers session;

    ServeTest() {
        // Set before the Core and server are built, and removed only after both are destroyed in
        // the destructor.
        setenv("LUMORA_DATA_DIR", data.path().c_str(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);  // no sound card needed
        core = std::make_unique<Core>(Core::Options{"http://127.0.0.1:9"});  // nothing listens there
        server = std::make_unique<ServeServer>(*core, secret);
        // bind(0) returns the port actually bound. Every client and raw connection in the tests
        // uses this value.
        port = server->bind(0);
        thread = std::thread([this] { server->listen(); });
        session = test::serveSession(port, secret);
    }
    // The server is stopped so listen() returns and the thread can be joined. The server is reset
    // before the Core because it was built on a reference to *core.
    ~ServeTest() override {
        server->stop();
        thread.join();
        server.reset();
        core.reset();
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("LUMORA_DATA_DIR");
    }
    httplib::Client client() {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(10);
        return c;
    }
    const httplib::Headers& withCookie() const { return session; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
    // serveSession returns exactly one header, Cookie, so the first entry is the cookie value. It
    // may be empty if the server set no cookie.
    std::string cookieLine() const { return "Cookie: " + session.begin()->second + "\r\n"; }
    std::string streamRequest() const {
        return "GET /bridge/events HTTP/1.1\r\nHost: " + host() + "\r\n" + cookieLine() + "\r\n";
    }
    Json callAnswer(const std::string& request) {
        const auto res = client().Post("/bridge/call", withCookie(), request, "application/json");
        // Any transport failure or non-200 status gives a null Json, so comparisons with expected
        // answers fail instead of reading a missing response.
        return res && res->status == 200 ? Json::parse(res->body) : Json();
    }
};

} // namespace

// With no cookie, or with a wrong key, pages, the event stream and the bridge all answer 401.
TEST_F(ServeTest, EveryRequestNeedsTheSecret) {
    auto c = client();
    for (const char* path : {"/", "/index.html", "/player", "/bridge/events", "/?key=wrong"})
        EXPECT_EQ(c.Get(path)->status, 401) << path;
    EXPECT_EQ(c.Post("/bridge/call", R"({"id":1,"call":"view.ready"})", "application/json")->status, 401);

    const auto first = c.Get(("/?key=" + secret).c_str());
    ASSERT_EQ(first->status, 200);
    const std::string setCookie = first->get_header_value("Set-Cookie");
    const std::string name = "lumora_session_" + std::to_string(port);
    // The cookie name carries the port. For example, port 41000 gives lumora_session_41000.
    ASSERT_TRUE(setCookie.starts_with(name + "=")) << setCookie;
    EXPECT_TRUE(setCookie.ends_with("; Path=/; HttpOnly; SameSite=Strict")) << setCookie;
    // The value lies between '=' and the first ';'. For "lumora_session_41000=abc; Path=/" the
    // name has 20 characters, so the value is substr(21, 24 - 21), which is "abc".
    const std::string value = setCookie.substr(name.size() + 1, setCookie.find(';') - name.size() - 1);
    EXPECT_EQ(value.find(secret), std::string::npos) << "the secret itself travels in the cookie";
    EXPECT_EQ(c.Get("/", {{"Cookie", name + "=" + value}})->status, 200);

    // Neither the secret as a cookie nor the session under another port's name.
    const std::string refused[] = {"lumora_key=" + secret, name + "=" + secret, "lumora_session_1=" + value,
                                   name + "=" + value.substr(1) + "x"};
    // Refused in turn: the secret under a generic name, the secret under the right name, the right
    // value under port 1's name, and a value of the same length with its first character dropped
    // and an x appended.
    for (const auto& cookie : refused) EXPECT_EQ(c.Get("/", {{"Cookie", cookie}})->status, 401) << cookie;
}

// Both servers share one Core. Only the port and secret differ between them.
TEST_F(ServeTest, TwoServersInOneBrowserKeepTheirOwnSessions) {
    const std::string otherSecret = makeSecret();
    ServeServer other(*core, otherSecret);
    const int otherPort = other.bind(0);
    std::thread serving([&] { other.listen(); });

    // A browser keeps one cookie per name, whatever the port that set it.
    std::map<std::string, std::string> jar;
    // Since cookie names include the port, the jar keeps one entry per server instead of the
    // second overwriting the first.
    const auto open = [&](int p, const std::string& key) {
        httplib::Client c("127.0.0.1", p);
        const std::string cookie = c.Get(("/?key=" + key).c_str())->get_header_value("Set-Cookie");
        const auto eq = cookie.find('=');
        jar[cookie.substr(0, eq)] = cookie.substr(eq + 1, cookie.find(';') - eq - 1);
    };
    open(port, secret);
    open(otherPort, otherSecret);
    std::string header;
    // Builds one header such as "a=x; b=y", in std::map name order, as a browser would send every
    // cookie to both ports.
    for (const auto& [name, value] : jar) header += (header.empty() ? "" : "; ") + name + "=" + value;

    // Each server must pick its own cookie out of the combined header.
    for (int p : {port, otherPort}) {
        httplib::Client c("127.0.0.1", p);
        EXPECT_EQ(c.Get("/player", {{"Cookie", header}})->status, 200) << "port " << p;
    }
    other.stop();
    serving.join();
}

TEST_F(ServeTest, OnlyThisServersOwnAddressAndPagesReachIt) {
    // elsewhere is the next port, wrapping to 1 at 65535 so it is always a valid port other than
    // this one.
    const std::string self = std::to_string(port), elsewhere = std::to_string(port == 65535 ? 1 : port + 1);
    const struct {
        std::string host, origin;
        int status;
    } cases[] = {
        {"127.0.0.1:" + self, "", 200},
        {"localhost:" + self, "", 200},
        {"LocalHost:" + self, "", 200},
        {"127.0.0.1:" + self, "http://127.0.0.1:" + self, 200},
        {"127.0.0.1:" + self, "http://localhost:" + self, 200},
        // A page served by another program on this machine.
        {"127.0.0.1:" + self, "http://127.0.0.1:" + elsewhere, 403},
        {"127.0.0.1:" + self, "http://localhost:" + elsewhere, 403},
        {"127.0.0.1:" + self, "https://127.0.0.1:" + self, 403},
        {"127.0.0.1:" + self, "null", 403},
        {"127.0.0.1:" + self, "http://attacker.example", 403},
        // Another name resolved to this address, or another port's name.
        {"attacker.example:" + self, "", 403},
        {"127.0.0.1:" + elsewhere, "", 403},
        {"127.0.0.1", "", 403},
    };
    // Each Host and Origin pair is tried on the bridge and on a page, and both must get the same
    // status. The cases show Host names are compared without regard to case, a Host without a port
    // is refused, and an Origin must be http on this very port.
    for (const auto& c : cases) {
        httplib::Headers headers = withCookie();
        headers.emplace("Host", c.host);
        if (!c.origin.empty()) headers.emplace("Origin", c.origin);
        const auto call = client().Post("/bridge/call", headers, R"({"id":1,"call":"view.snapshot"})", "application/json");
        EXPECT_EQ(call->status, c.status) << c.host << " from " << c.origin;
        EXPECT_EQ(client().Get("/login", headers)->status, c.status) << c.host << " from " << c.origin;
    }
}

TEST_F(ServeTest, CallsAreTakenOnlyAsJson) {
    // A page may post text/plain anywhere without asking first; that is how a
    // page on another port logged the player out.
    const struct {
        std::string contentType;
        int status;
    } cases[] = {
        {"application/json", 200},
        {"application/json; charset=utf-8", 200},
        {"Application/JSON", 200},
        {"text/plain", 415},
        {"text/plain; charset=utf-8", 415},
        {"application/x-www-form-urlencoded", 415},
        {"multipart/form-data; boundary=x", 415},
        {"application/jsonx", 415},
    };
    // The media type is matched without regard to case and with parameters ignored, but exactly,
    // so application/jsonx is refused. Logging out while logged out answers ok null.
    for (const auto& c : cases) {
        const auto res = client().Post("/bridge/call", withCookie(), R"({"id":1,"call":"session.logout"})", c.contentType);
        EXPECT_EQ(res->status, c.status) << c.contentType;
        if (c.status == 200) {
            EXPECT_EQ(res->body, R"({"id":1,"ok":null})") << c.contentType;
        }
    }
    // Written by hand so the request carries no Content-Type at all, which must also be refused.
    RawConnection untyped(port);
    const std::string body = R"({"id":1,"call":"session.logout"})";
    untyped.send("POST /bridge/call HTTP/1.1\r\nHost: " + host() + "\r\n" + cookieLine() +
                 "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    // Only the status line is awaited, so the check does not depend on the server closing the
    // connection.
    EXPECT_TRUE(untyped.readUntil("\r\n"));
    EXPECT_TRUE(untyped.received.starts_with("HTTP/1.1 415")) << untyped.received;
}

TEST_F(ServeTest, ABodyOverTheLimitIsRefusedBeforeItIsRead) {
    // Only the head and the first bytes are sent: a server that waited for the
    // rest of the body would answer nothing.
    const std::string start = "POST /bridge/call HTTP/1.1\r\nHost: " + host() + "\r\n" + cookieLine() +
                              "Content-Type: application/json\r\n";
    // The cases show the body limit lies above the 60,040-byte padded call below and at or under
    // 65,536 bytes, since 65,537 is refused. A body with no length, or one that is chunked, gets
    // 411.
    const struct {
        std::string headers;
        const char* status;
    } cases[] = {
        {"Content-Length: 300000000\r\n", "HTTP/1.1 413"},
        {"Content-Length: 65537\r\n", "HTTP/1.1 413"},
        // Bodies that do not say how long they are.
        {"Transfer-Encoding: chunked\r\n", "HTTP/1.1 411"},
        {"", "HTTP/1.1 411"},
    };
    for (const auto& c : cases) {
        RawConnection connection(port);
        // Only 100 bytes of the declared body follow the head, so the status can only come from
        // the headers.
        connection.send(start + c.headers + "\r\n" + std::string(100, ' '));
        EXPECT_TRUE(connection.readUntil("\r\n")) << c.headers;
        EXPECT_TRUE(connection.received.starts_with(c.status)) << c.headers << connection.received;
    }

    // A call just under the limit is answered.
    const std::string padded = R"({"id":1,"call":"view.snapshot","pad":")" + std::string(60000, 'x') + R"("})";
    EXPECT_EQ(client().Post("/bridge/call", withCookie(), padded, "application/json")->status, 200);
}

TEST_F(ServeTest, StreamsNeverStarveCallsAndANewStreamEndsTheOldest) {
    // More streams than the server keeps, each opened once the one before it is served.
    std::vector<std::unique_ptr<RawConnection>> streams;
    // Each stream is awaited until its first push, so the server has registered it before the next
    // one opens, and the oldest is always stream 0.
    for (int i = 0; i < 20; ++i) {
        auto& stream = streams.emplace_back(std::make_unique<RawConnection>(port));
        stream->send(streamRequest());
        ASSERT_TRUE(stream->readUntil("data: ")) << "stream " << i << " was never served";
    }
    // Taken while every stream is held open, showing the streams do not occupy the workers that
    // answer calls and pages.
    const Json ready = callAnswer(R"({"id":1,"call":"view.ready"})");
    EXPECT_EQ(ready["ok"]["session"]["loading"], false);
    EXPECT_EQ(client().Get("/login", withCookie())->status, 200);

    // Twelve of the twenty are closed and the last eight stay open, so the server keeps the eight
    // newest streams. A stream left open would make readToEnd fail after its 30 s timeout.
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(streams[i]->readToEnd()) << "stream " << i << " still open";
    for (int i = 12; i < 20; ++i) EXPECT_TRUE(streams[i]->open()) << "stream " << i << " was closed";
}

TEST_F(ServeTest, EveryStreamBeginsWithTheStateOfEveryTopic) {
    // A failed login while no stream is open: its pushes reach nobody.
    EXPECT_EQ(callAnswer(R"({"id":1,"call":"session.login","args":{"email":"a@b.c","password":"x"}})"),
              Json::parse(R"({"id":1,"ok":false})"));

    // emplace keeps only the first push per topic, which is the opening state the stream sends.
    std::map<std::string, Json> states;
    std::string text;
    client().Get("/bridge/events", withCookie(), [&](const char* data, size_t n) {
        text.append(data, n);
        for (std::size_t end; (end = text.find("\n\n")) != std::string::npos; text.erase(0, end + 2)) {
            if (!text.starts_with("data: ")) continue;
            const Json push = Json::parse(text.substr(6, end - 6));
            states.emplace(push["topic"].get<std::string>(), push["state"]);
        }
        // Returning false ends the download once seven distinct topics have arrived.
        return states.size() < 7;
    });
    std::set<std::string> topics;
    for (const auto& [topic, state] : states) topics.insert(topic);
    EXPECT_EQ(topics, (std::set<std::string>{"session", "window", "player", "position", "playlists", "queue", "settings"}));
    EXPECT_EQ(states["window"], Json::parse(R"({"visible":true})"));  // no window: the page's own visibility serves
    // The error comes from the login made before the stream opened, so the opening state reflects
    // the current state and not only pushes seen live.
    EXPECT_EQ(states["session"]["error"], "Network Error");
    EXPECT_EQ(states["session"]["loading"], false);
    EXPECT_EQ(states["player"]["engineState"], "idle");
}

TEST_F(ServeTest, WindowCallsAnswerNullWithTheirArgumentsChecked) {
    const struct {
        std::string request, answer;
    } cases[] = {
        {R"({"id":1,"call":"window.setMinSize","args":{"width":400,"height":700}})", R"({"id":1,"ok":null})"},
        {R"({"id":2,"call":"window.setSize","args":{"width":400,"height":760}})", R"({"id":2,"ok":null})"},
        {R"({"id":3,"call":"window.setResizable","args":{"resizable":false}})", R"({"id":3,"ok":null})"},
        {R"({"id":4,"call":"window.center"})", R"({"id":4,"ok":null})"},
        {R"({"id":5,"call":"window.setSize","args":{"width":400}})", R"({"error":"missing argument height","id":5})"},
    };
    // Answers are parsed before comparison, so key order does not matter. A missing argument is
    // named in the error.
    for (const auto& c : cases) EXPECT_EQ(callAnswer(c.request), Json::parse(c.answer)) << c.request;
}

// Every route, whether known or not, must return the same body as /index.html.
TEST_F(ServeTest, EveryPathThatIsNoFileAnswersThePage) {
    auto c = client();
    const auto page = c.Get("/index.html", withCookie());
    ASSERT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    for (const char* path : {"/", "/login", "/player", "/no/such/route"}) {
        const auto r = c.Get(path, withCookie());
        EXPECT_EQ(r->status, 200) << path;
        EXPECT_EQ(r->body, page->body) << path;
    }
}

TEST_F(ServeTest, CallsAreAnsweredAndPushesArriveOnTheEventStream) {
    // The exact serialized push of the session topic when a login starts. Keys appear in
    // alphabetical order, as the expected JSON strings in these tests show.
    const std::string loggingIn = R"(data: {"state":{"customer":null,"error":null,"hasPreferences":false,"isAuthenticated":false,"loading":true,"offline":false},"topic":"session"})";
    std::mutex mutex;
    std::string events;  // guarded by mutex
    std::atomic<bool> gotFailure{false};
    std::thread listener([&] {
        auto c = client();
        c.Get("/bridge/events", withCookie(), [&](const char* data, size_t n) {
            std::lock_guard lock(mutex);
            events.append(data, n);
            // A login's failure after its start: the stream's opening state may hold an earlier one.
            const auto start = events.find(loggingIn);
            if (start != std::string::npos && events.find("Network Error", start) != std::string::npos) gotFailure = true;
            // Returning false ends the stream, and with it the listener thread.
            return !gotFailure;
        });
    });
    auto c = client();
    const auto ready = c.Post("/bridge/call", withCookie(), R"({"id":1,"call":"view.ready"})", "application/json");
    EXPECT_EQ(nlohmann::json::parse(ready->body)["ok"]["session"]["loading"], false);
    const auto refused = c.Post("/bridge/call", withCookie(), R"({"id":2,"call":"window.explode"})", "application/json");
    // An unknown call is answered with an error that names it, under the request's id.
    EXPECT_EQ(refused->body, R"({"error":"unknown call window.explode","id":2})");
    // The stream attaches in its own time: log in (each attempt fails at once,
    // nothing listens at the service's address) until a failure is pushed to it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Logs in repeatedly for up to 30 s until the listener reports a failure that follows a login
    // start.
    while (!gotFailure && std::chrono::steady_clock::now() < deadline) {
        const auto login = c.Post("/bridge/call", withCookie(), R"({"id":3,"call":"session.login","args":{"email":"a@b.c","password":"x"}})", "application/json");
        EXPECT_EQ(login->body, R"({"id":3,"ok":false})");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    listener.join();
    EXPECT_TRUE(gotFailure);
    // Read without the mutex because the listener thread has already been joined.
    EXPECT_NE(events.find(loggingIn), std::string::npos);
}

// The output kept in settings.json is not among SDL's (the dummy driver has
// one): the default output plays, the log warns and the settings say so,
// until an output that is there is chosen.
TEST(CoreOutput, AChosenOutputMissingAtStartIsAWarningAndTheSettingsSaySo) {
    test::TempDir data;
    // The EnvGuards restore both variables when the test ends.
    test::EnvGuard dataDir{"LUMORA_DATA_DIR", data.path().string()};
    test::EnvGuard driver{"SDL_AUDIODRIVER", "dummy"};
    // The second field is the output name that is stored. The dummy driver offers no output of
    // that name.
    settings::writeFile(data.path() / "settings.json", {false, "Placa USB"});
    test::LogCapture log;
    Core core(Core::Options{"http://127.0.0.1:9"});  // nothing listens there
    // Turns the callback-based core.call into a blocking call. The promise is captured by
    // reference, and get() waits until the callback has set it, so the callback runs before the
    // promise goes out of scope.
    const auto answer = [&](const std::string& request) {
        std::promise<std::string> reply;
        core.call(request, [&](const std::string& text) { reply.set_value(text); });
        return Json::parse(reply.get_future().get());
    };
    // The warning must appear exactly once.
    EXPECT_EQ(log.count("[WARN] [audio] The chosen sound output is not available; playing through the default output Placa USB"), 1);
    Json settings = answer(R"({"id":1,"call":"view.snapshot"})")["ok"]["settings"];
    EXPECT_EQ(settings["output"], "Placa USB");
    EXPECT_EQ(settings["outputMissing"], true);
    // The dummy driver lists a single output, and it is the one chosen next.
    ASSERT_EQ(settings["outputs"].size(), 1u);

    const std::string present = settings["outputs"][0];
    // Json(present).dump() quotes and escapes the name before it goes into the request text.
    EXPECT_EQ(answer(R"({"id":2,"call":"settings.setOutput","args":{"name":)" + Json(present).dump() + "}}")["ok"], nullptr);
    settings = answer(R"({"id":3,"call":"view.snapshot"})")["ok"]["settings"];
    EXPECT_EQ(settings["output"], present);
    EXPECT_EQ(settings["outputMissing"], false);
    // The choice is written back to settings.json as well as shown in the snapshot.
    EXPECT_EQ(settings::readFile(data.path() / "settings.json").output, present);
}

TEST(ServeProgram, RefusesAnInsecureServiceAddressAndListsItsOptions) {
    // The program proper: an api_url that is not https on a remote host is refused at start.
    const auto refused = test::runProcess({LUMORA_MUSIC, "--serve", "0", "--api-url", "http://example.com"});
    // Status 2 marks a refused command line, here the http address of a remote host.
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("must use https"), std::string::npos);
    const auto help = test::runProcess({LUMORA_MUSIC, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--serve [PORT]"), std::string::npos);
    EXPECT_NE(help.out.find("--sync-interval SECONDS"), std::string::npos);
    // Zero, a negative number, a fraction, a word, one over 86400, and a number past the 64-bit
    // range are all refused with the same message.
    for (const char* interval : {"0", "-5", "1.5", "ten", "86401", "99999999999999999999"}) {
        SCOPED_TRACE(interval);
        const auto bad = test::runProcess({LUMORA_MUSIC, "--serve", "0", "--sync-interval", interval});
        EXPECT_EQ(bad.status, 2);
        EXPECT_NE(bad.err.find("--sync-interval: takes whole seconds from 1 to 86400"), std::string::npos) << bad.err;
    }
}

TEST(ServeProgram, EndsWithStatusZeroOnSigintOrSigtermWhileAStreamIsOpen) {
    for (const int signal : {SIGINT, SIGTERM}) {
        test::TempDir dir;
        // Set only around the spawn, because the child gets a copy of environ at that moment. They
        // are unset right after so later iterations and tests do not see them.
        setenv("LUMORA_DATA_DIR", dir.path().c_str(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        const std::string out = (dir.path() / "out").string(), err = (dir.path() / "err").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output and errors go to files that the test reads to find the
        // address.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> argv = {LUMORA_MUSIC, "--serve", "0", "--api-url", "http://127.0.0.1:9"};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_t pid = 0;
        // posix_spawn does not search PATH, so args[0] must be a path to LUMORA_MUSIC.
        ASSERT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("LUMORA_DATA_DIR");

        // The program prints its address once it listens.
        std::string printed;
        // Polls for up to 600 × 50 ms = 30 s until a whole line has been printed.
        for (int i = 0; i < 600 && printed.find('\n') == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            printed = test::readFile(out);
        }
        const auto at = printed.find("url=http://127.0.0.1:");
        ASSERT_NE(at, std::string::npos) << printed << test::readFile(err);
        const int port = std::stoi(printed.substr(at + 21));
        // The key is taken as the 32 characters after "?key=".
        const std::string key = printed.substr(printed.find("?key=") + 5, 32);

        RawConnection stream(port);
        const httplib::Headers session = test::serveSession(port, key);
        stream.send("GET /bridge/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nCookie: " + session.begin()->second + "\r\n\r\n");
        // The stream is attached once a push arrives, so the signal below hits a program with a
        // stream open.
        EXPECT_TRUE(stream.readUntil("data: "));

        kill(pid, signal);
        // The program must close the open stream itself. Otherwise readToEnd fails after the 30 s
        // timeout.
        EXPECT_TRUE(stream.readToEnd());
        int status = 0;
        // Waits up to 30 s for the child to exit.
        for (int i = 0; i < 600 && waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // If the loop already reaped the child, this call returns -1 rather than 0, so only a
        // child still running is killed.
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "signal " << signal << " did not end the program";
        }
        // Only an exit on its own with status 0 passes. A child killed here fails the test.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "signal " << signal << ": " << test::readFile(err);
    }
}
