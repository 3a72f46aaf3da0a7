#include "shell/serve_server.hpp"

#include "shell/ui_files.hpp"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>

namespace lumora::shell {
namespace {

constexpr const char* kCookie = "lumora_key";

// Pushes waiting for one event-stream connection.
struct EventQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> messages;
    bool closed = false;
};

bool sameSecret(const std::string& a, const std::string& b) {
    // Constant time, so the comparison does not tell how much of a guess was right.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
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
    std::string secret;
    httplib::Server server;
    std::mutex mutex;
    std::vector<std::shared_ptr<EventQueue>> streams;

    Impl(Core& c, std::string s) : core(c), secret(std::move(s)) {
        server.new_task_queue = [] { return new httplib::ThreadPool(16); };
        server.set_tcp_nodelay(true);

        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (req.has_param("key") && sameSecret(req.get_param_value("key"), secret)) {
                res.set_header("Set-Cookie", std::string(kCookie) + "=" + secret + "; Path=/; HttpOnly; SameSite=Strict");
                return httplib::Server::HandlerResponse::Unhandled;
            }
            if (sameSecret(cookieValue(req, kCookie), secret)) return httplib::Server::HandlerResponse::Unhandled;
            res.status = 401;
            res.set_content("Unauthorized", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        });

        server.Post("/bridge/call", [this](const httplib::Request& req, httplib::Response& res) {
            auto answer = std::make_shared<std::promise<std::string>>();
            auto result = answer->get_future();
            core.call(req.body, [answer](const std::string& text) { answer->set_value(text); });
            res.set_content(result.get(), "application/json");
        });

        server.Get("/bridge/events", [this](const httplib::Request&, httplib::Response& res) {
            auto queue = std::make_shared<EventQueue>();
            const int view = core.attach([queue](const std::string& message) {
                {
                    std::lock_guard lock(queue->mutex);
                    queue->messages.push_back(message);
                }
                queue->ready.notify_one();
            });
            {
                std::lock_guard lock(mutex);
                streams.push_back(queue);
            }
            res.set_header("Cache-Control", "no-store");
            res.set_chunked_content_provider(
                "text/event-stream",
                [queue](size_t, httplib::DataSink& sink) {
                    std::unique_lock lock(queue->mutex);
                    // Wake now and then so a dropped connection is noticed by the keep-alive comment.
                    queue->ready.wait_for(lock, std::chrono::seconds(15), [&] { return queue->closed || !queue->messages.empty(); });
                    if (queue->closed) return false;
                    std::string out;
                    while (!queue->messages.empty()) {
                        out += "data: " + queue->messages.front() + "\n\n";
                        queue->messages.pop_front();
                    }
                    if (out.empty()) out = ": keep-alive\n\n";
                    lock.unlock();
                    return sink.write(out.data(), out.size());
                },
                [this, view, queue](bool) {
                    core.detach(view);
                    std::lock_guard lock(mutex);
                    std::erase(streams, queue);
                });
        });

        server.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
            const UiFile file = uiFile(req.path);
            res.set_content(file.content, file.mime.c_str());
        });
    }

    void closeStreams() {
        std::lock_guard lock(mutex);
        for (auto& q : streams) {
            {
                std::lock_guard qlock(q->mutex);
                q->closed = true;
            }
            q->ready.notify_all();
        }
    }
};

ServeServer::ServeServer(Core& core, std::string secret) : impl_(std::make_unique<Impl>(core, std::move(secret))) {}
ServeServer::~ServeServer() = default;

int ServeServer::bind(int port) {
    return port == 0 ? impl_->server.bind_to_any_port("127.0.0.1") : (impl_->server.bind_to_port("127.0.0.1", port) ? port : -1);
}

bool ServeServer::listen() { return impl_->server.listen_after_bind(); }

const std::string& ServeServer::secretForUrl() const { return impl_->secret; }

void ServeServer::stop() {
    impl_->closeStreams();
    impl_->server.stop();
}

} // namespace lumora::shell
