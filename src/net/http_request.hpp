// An HTTP request and its answer, as the client takes and gives them.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora::net {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::optional<std::string> body;   // sent as is; set a Content-Type header with it
    // Streams the body into this file instead of memory. The file exists afterwards
    // only if the whole transfer succeeded; on any failure it is removed.
    std::optional<std::filesystem::path> saveTo;
    // A final status outside 200..299 fails the request and keeps no body.
    bool requireSuccess = false;
    // A body kept in memory larger than this fails the request with
    // HttpBodyTooLarge as soon as it passes the limit; 0 for none.
    std::size_t maxBodyBytes = 0;
    long maxRedirects = 10;  // 0: do not follow
    long connectTimeoutMs = 15'000;
    long timeoutMs = 0;  // whole transfer; 0 for none
    // Abort when fewer than lowSpeedBytes per second arrive for lowSpeedSeconds.
    long lowSpeedBytes = 0;
    long lowSpeedSeconds = 0;

    static HttpRequest get(std::string url) {
        HttpRequest r;
        r.url = std::move(url);
        return r;
    }
};

struct HttpResponse {
    long status = 0;
    std::string body;      // empty when saved to a file
    std::string finalUrl;  // after redirects
};

// A transfer that did not complete; the text is the client's own description.
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The answer was larger than the request's maxBodyBytes.
class HttpBodyTooLarge final : public HttpError {
public:
    using HttpError::HttpError;
};

} // namespace lumora::net
