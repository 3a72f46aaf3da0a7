// A real HTTP server on 127.0.0.1 and a free port, run on its own threads for the
// length of a test. Handlers are cpp-httplib's.
#pragma once

#include <httplib.h>

#include <atomic>
#include <string>
#include <thread>

namespace lumora::test {

class TestServer {
public:
    TestServer();
    ~TestServer();  // stops the server and joins its thread
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    httplib::Server& http() { return server_; }
    // Starts listening; call after the handlers are registered.
    void start();
    int port() const { return port_; }
    std::string url(const std::string& path) const;
    // Requests received so far (every method and path).
    int requestCount() const { return requests_; }
    // For handlers that wait: true once the server is shutting down.
    bool stopping() const { return stopping_; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::atomic<bool> stopping_{false};
};

} // namespace lumora::test
