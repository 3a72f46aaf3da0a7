#include "shell/serve_server.hpp"

#include "base/hmac.hpp"
#include "shell/ui_files.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <random>
#include <stdexcept>

namespace lumora::shell {
namespace {

using Json = nlohmann::json;
using httplib::Server;

// A bridge request is a few hundred bytes; a longer body is refused unread.
constexpr std::size_t kMaxBody = 64 * 1024;
// Each event stream holds a thread while its page is open; when all places
// are taken, a new stream ends the oldest (every stream carries the one session).
constexpr std::size_t kMaxStreams = 8;
// Beside the streams, room for calls that wait on the logic loop (a login
// waits for the service) and for the page's files, so streams never starve them.
constexpr std::size_t kThreads = 3 * kMaxStreams;
// An idle stream writes a comment this often, so a vanished page is noticed.
constexpr auto kKeepAlive = std::chrono::seconds(15);

// Pushes waiting for one event-stream connection.
struct EventQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> messages;
    bool closed = false;

    void push(std::string message) {
        {
            std::lock_guard lock(mutex);
            messages.push_back(std::move(message));
        }
        ready.notify_one();
    }
    void close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        ready.notify_all();
    }
};

// The cookie's value: derived from the secret, so the secret itself never
// travels in a cookie that the browser also sends to other local ports.
std::string sessionValue(const std::string& secret) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (const unsigned char byte : hmacSha256(secret, "lumora serve session")) {
        out += hex[byte >> 4];
        out += hex[byte & 15];
    }
    return out;
}

std::string cookieValue(const httplib::Request& req, const std::string& name) {
    const std::string header = req.get_header_value("Cookie");
    std::size_t pos = 0;
    while (pos < header.size()) {
        const auto end = header.find(';', pos);
        std::string part = header.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        part.erase(0, part.find_first_not_of(' '));
        if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return {};
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// "application/json", with or without parameters such as a charset.
bool isJson(const std::string& contentType) {
    std::string type = lower(contentType.substr(0, contentType.find(';')));
    type.erase(type.find_last_not_of(" \t") + 1);
    type.erase(0, type.find_first_not_of(" \t"));
    return type == "application/json";
}

} // namespace

std::string makeSecret() {
    std::random_device device;
    std::string secret;
    static const char* hex = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) secret += hex[device() & 15];
    return secret;
}

struct ServeServer::Impl {
    Core& core;
    const std::string secret;
    const std::string session = sessionValue(secret);
    // Set by bind: the cookie is named after the port, so that servers on
    // other ports of the same browser keep their own.
    std::string cookieName;
    std::vector<std::string> hosts, origins;
    Server server;
    std::atomic<bool> stopRequested{false};
    std::mutex mutex;
    std::deque<std::shared_ptr<EventQueue>> streams;  // oldest first; guarded by mutex
    bool stopping = false;                            // guarded by mutex

    Impl(Core& c, std::string s) : core(c), secret(std::move(s)) {
        server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
        // One request per connection: a refused body is never read, and an idle
        // browser connection does not hold a thread while it waits for its next request.
        server.set_keep_alive_max_count(1);
        server.set_payload_max_length(kMaxBody);
        server.set_tcp_nodelay(true);
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) { return check(req, res); });

        server.Post("/bridge/call", [this](const httplib::Request& req, httplib::Response& res) {
            auto answer = std::make_shared<std::promise<std::string>>();
            auto result = answer->get_future();
            core.call(req.body, [answer](const std::string& text) { answer->set_value(text); });
            res.set_content(result.get(), "application/json");
        });
        server.Get("/bridge/events", [this](const httplib::Request&, httplib::Response& res) { openStream(res); });
        server.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
            const UiFile file = uiFile(req.path);
            res.set_content(file.content, file.mime.c_str());
        });

        // No window to act on: the calls succeed, so a view behaves in a browser as in the window.
        auto nothing = [](const Json&) -> Task<Json> { co_return nullptr; };
        core.addWindowCalls({nothing, nothing, nothing, nothing});
    }

    void setPort(int port) {
        cookieName = "lumora_session_" + std::to_string(port);
        for (const char* name : {"127.0.0.1:", "localhost:"}) {
            hosts.push_back(name + std::to_string(port));
            origins.push_back("http://" + hosts.back());
        }
    }

    // Runs before a request's body is read.
    Server::HandlerResponse check(const httplib::Request& req, httplib::Response& res) const {
        const auto refuse = [&](int status, const char* text) {
            res.status = status;
            res.set_content(text, "text/plain");
            return Server::HandlerResponse::Handled;
        };
        // Another name for this address (a rebound DNS name) or a page of another
        // origin, which may be another program on this machine.
        const auto known = [](const std::vector<std::string>& list, const std::string& value) {
            return std::find(list.begin(), list.end(), lower(value)) != list.end();
        };
        if (!known(hosts, req.get_header_value("Host"))) return refuse(403, "Forbidden");
        if (req.has_header("Origin") && !known(origins, req.get_header_value("Origin"))) return refuse(403, "Forbidden");

        // A body must declare its length, so that one too long is refused before it is read.
        const bool bodyMayFollow = req.method != "GET" && req.method != "HEAD";
        if (req.has_header("Transfer-Encoding") || (bodyMayFollow && !req.has_header("Content-Length")))
            return refuse(411, "Length Required");
        if (req.get_header_value<std::uint64_t>("Content-Length") > kMaxBody) return refuse(413, "Payload Too Large");

        if (req.has_param("key") && equalInConstantTime(req.get_param_value("key"), secret))
            res.set_header("Set-Cookie", cookieName + "=" + session + "; Path=/; HttpOnly; SameSite=Strict");
        else if (!equalInConstantTime(cookieValue(req, cookieName), session))
            return refuse(401, "Unauthorized");

        // A page may send text/plain to any address without asking first; JSON it may not.
        if (req.method == "POST" && req.path == "/bridge/call" && !isJson(req.get_header_value("Content-Type")))
            return refuse(415, "Unsupported Media Type");
        return Server::HandlerResponse::Unhandled;
    }

    void openStream(httplib::Response& res) {
        auto stream = std::make_shared<EventQueue>();
        {
            std::lock_guard lock(mutex);
            if (stopping) {
                stream->close();
            } else {
                if (streams.size() >= kMaxStreams) {
                    streams.front()->close();
                    streams.pop_front();
                }
                streams.push_back(stream);
            }
        }
        const int view = core.attach([stream](const std::string& message) { stream->push(message); });
        // The stream begins with every topic's state, which makes good the pushes
        // that a reconnecting page missed; later pushes follow it in order, since
        // both are queued on the logic thread.
        core.call(R"({"id":0,"call":"view.snapshot"})", [stream](const std::string& answer) {
            const Json reply = Json::parse(answer, nullptr, false);
            if (!reply.is_object() || !reply.contains("ok")) return;
            for (const auto& [topic, state] : reply["ok"].items()) stream->push(Json{{"topic", topic}, {"state", state}}.dump());
        });
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [stream](size_t, httplib::DataSink& sink) {
                std::unique_lock lock(stream->mutex);
                stream->ready.wait_for(lock, kKeepAlive, [&] { return stream->closed || !stream->messages.empty(); });
                if (stream->closed) return false;
                std::string out;
                while (!stream->messages.empty()) {
                    out += "data: " + stream->messages.front() + "\n\n";
                    stream->messages.pop_front();
                }
                if (out.empty()) out = ": keep-alive\n\n";
                lock.unlock();
                return sink.write(out.data(), out.size());
            },
            [this, view, stream](bool) {
                core.detach(view);
                std::lock_guard lock(mutex);
                std::erase(streams, stream);
            });
    }

    void closeStreams() {
        std::lock_guard lock(mutex);
        stopping = true;
        for (auto& stream : streams) stream->close();
    }
};

ServeServer::ServeServer(Core& core, std::string secret) : impl_(std::make_unique<Impl>(core, std::move(secret))) {}
ServeServer::~ServeServer() = default;

int ServeServer::bind(int port) {
    auto& server = impl_->server;
    const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound > 0) impl_->setPort(bound);
    return bound;
}

bool ServeServer::listen() { return impl_->stopRequested || impl_->server.listen_after_bind(); }

const std::string& ServeServer::secretForUrl() const { return impl_->secret; }

void ServeServer::stop() {
    impl_->stopRequested = true;
    impl_->closeStreams();
    impl_->server.stop();
}

} // namespace lumora::shell
