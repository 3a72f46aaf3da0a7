// HTTP client: one network thread runs every transfer through libcurl's multi
// interface, so any number of requests may be made at once: up to 16 per host
// run together (64 over all hosts), the rest wait in order in their host's
// queue, so a busy host never holds up another, and connections to a host are
// reused. Completions resume the awaiting coroutine on its loop.
#pragma once

#include "net/http_transport.hpp"

#include <memory>

namespace lumora::net {

// Must outlive every coroutine that awaits one of its fetches.
class HttpClient final : public HttpTransport {
public:
    HttpClient();
    ~HttpClient();  // aborts transfers still in flight and joins the network thread
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Resumes on `loop` with the response, or throws HttpError. Destroying the
    // awaiting coroutine aborts the transfer.
    Async<HttpResponse> fetch(Executor& loop, HttpRequest request) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace lumora::net
