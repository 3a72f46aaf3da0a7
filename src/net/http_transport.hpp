// What the service client needs of HTTP: one awaitable fetch. HttpClient is the
// real one; tests script their own.
#pragma once

#include "base/task.hpp"
#include "net/http_request.hpp"

namespace lumora::net {

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // Resumes on `loop` with the response, or throws HttpError.
    virtual Async<HttpResponse> fetch(Executor& loop, HttpRequest request) = 0;
};

} // namespace lumora::net
