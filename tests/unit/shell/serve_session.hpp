// The serve-mode session as a browser gets it: the first request carries the
// secret of the printed URL, and its answer sets the cookie sent from then on.
#pragma once

#include <httplib.h>

#include <string>

namespace lumora::test {

// The Cookie header for later requests, or an empty one if the server set none.
inline httplib::Headers serveSession(int port, const std::string& secret) {
    httplib::Client client("127.0.0.1", port);
    const auto res = client.Get(("/?key=" + secret).c_str());
    const std::string cookie = res ? res->get_header_value("Set-Cookie") : std::string();
    return {{"Cookie", cookie.substr(0, cookie.find(';'))}};
}

} // namespace lumora::test
