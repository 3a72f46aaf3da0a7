// Which service addresses the core accepts: https anywhere, http only where
// the host is a loopback address.
#include "service/api_url.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using lumora::service::checkApiUrl;

TEST(ApiUrl, HttpOnlyOnALoopbackHostParsedAsAnAddress) {
    const struct {
        std::string url;
        bool accepted;
    } cases[] = {
        {"https://api.lumora.music", true},
        {"HTTPS://Api.Example.com:8443/", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.8.9.10", true},
        {"http://127.1", true},  // the short form of 127.0.0.1
        {"http://localhost:3000", true},
        {"http://LOCALHOST", true},
        {"http://[::1]:8080", true},
        {"http://user@127.0.0.1", true},
        // Names that only look like loopback are hosts anywhere on the network.
        {"http://127.example.com", false},
        {"http://127.0.0.1.example.com", false},
        {"http://localhost.example.com", false},
        {"http://localhost@example.com", false},
        {"http://127.0.0.1@example.com", false},
        {"http://[::2]", false},
        {"http://[::ffff:10.0.0.1]", false},
        {"http://128.0.0.1", false},
        {"http://10.0.0.1", false},
        {"http://api.lumora.music", false},
        // Text that is no address with a host.
        {"api.lumora.music", false},
        {"127.0.0.1:8080", false},
        {"localhost:8080", false},
        {"https://", false},
        {"ftp://127.0.0.1", false},
        {"file:///etc/hostname", false},
        {"", false},
    };
    for (const auto& c : cases) {
        if (c.accepted)
            EXPECT_NO_THROW(checkApiUrl(c.url)) << c.url;
        else
            EXPECT_THROW(checkApiUrl(c.url), std::invalid_argument) << c.url;
    }
}
