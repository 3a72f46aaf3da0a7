// An absolute URL read the way the HTTP client fetches it, with libcurl's own
// parser and no scheme guessed: "127.0.0.1:8080/x.mp3" is no address, rather
// than an http one.
#pragma once

#include "net/http_request.hpp"

#include <string>

namespace lumora::net {

struct Url {
    std::string scheme;  // lower case
    std::string host;    // lower case; an IPv6 address in brackets; empty for schemes without one
    std::string port;    // the scheme's default when the URL names none
};

// Throws HttpError with libcurl's description when the text is no absolute URL.
Url parseUrl(const std::string& text);

} // namespace lumora::net
