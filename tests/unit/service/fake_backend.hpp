// A scripted backend on loopback for the service client and the login: each
// path answers a status and a body that the test sets; every request is
// recorded with its headers and body.
#pragma once

#include "support/test_server.hpp"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lumora::test {

// One entry per request, in arrival order. query is the raw text after the first '?' of the
// target, or empty when there is none. A header the request lacks is recorded as empty text.
struct RecordedRequest {
    std::string method, path, query, body, authorization, accept, contentType;
};

class FakeBackend {
public:
    // delayMs holds the answer back before it is sent.
    struct Answer {
        int status = 200;
        std::string body;
        int delayMs = 0;
    };

    FakeBackend() {
        // Runs on the server's threads. The request is recorded and its route looked up under
        // mutex_. The delay and the reply happen after the lock is released, so on() and
        // requests() are not blocked by a slow answer.
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            Answer answer;
            {
                std::lock_guard lock(mutex_);
                const auto q = req.target.find('?');
                const std::string query = q == std::string::npos ? "" : req.target.substr(q + 1);
                requests_.push_back({req.method, req.path, query, req.body, req.get_header_value("Authorization"),
                                     req.get_header_value("Accept"), req.get_header_value("Content-Type")});
                // Routes are keyed by method, one space, then the path without its query, e.g.
                // "GET /customer/c1". An unscripted route answers 404 with a JSON error body.
                const auto it = answers_.find(req.method + " " + req.path);
                answer = it == answers_.end() ? Answer{404, R"({"error":"no route"})"} : it->second;
            }
            // Waits in 20 ms slices and stops early once the server reports it is stopping. A
            // delayMs of 50 sleeps three slices, 60 ms in all.
            for (int waited = 0; waited < answer.delayMs && !server_.stopping(); waited += 20)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            res.status = answer.status;
            res.set_content(answer.body, "application/json");
        };
        // Only GET and POST reach the handler.
        server_.http().Get(".*", handler);
        server_.http().Post(".*", handler);
        server_.start();
    }

    // Replaces any earlier answer for the same key, so a test can rescript a route between calls.
    void on(const std::string& methodAndPath, int status, std::string body, int delayMs = 0) {
        std::lock_guard lock(mutex_);
        answers_[methodAndPath] = {status, std::move(body), delayMs};
    }
    // Returns a copy taken under the lock, so it can be read while requests are still arriving.
    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : requests()) out.push_back(r.method + " " + r.path);
        return out;
    }
    std::string url() const { return server_.url(""); }

private:
    TestServer server_;
    mutable std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::vector<RecordedRequest> requests_;
};

} // namespace lumora::test
