#include "service/api_url.hpp"

#include "net/url.hpp"

#include <arpa/inet.h>

#include <cstdlib>
#include <stdexcept>

namespace lumora::service {
namespace {

// The host as an address, not as a name that merely starts like one: only
// 127.0.0.0/8, ::1 and localhost reach this machine without a network.
bool isLoopback(const std::string& host) {
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (host.size() > 2 && host.front() == '[' && host.back() == ']' &&
        inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

} // namespace

void checkApiUrl(const std::string& url) {
    net::Url parsed;
    try {
        parsed = net::parseUrl(url);
    } catch (const net::HttpError&) {
        throw std::invalid_argument("api_url is not an address: " + url);
    }
    if (parsed.host.empty()) throw std::invalid_argument("api_url has no host: " + url);
    if (parsed.scheme == "https") return;
    if (parsed.scheme == "http" && isLoopback(parsed.host)) return;
    throw std::invalid_argument("api_url must use https (http only on a loopback host): " + url);
}

std::string resolveApiUrl(const std::optional<std::string>& fromCommandLine) {
    std::string url = kBuiltInApiUrl;
    if (fromCommandLine) {
        url = *fromCommandLine;
    } else if (const char* env = std::getenv("LUMORA_API_URL"); env && *env) {
        url = env;
    }
    checkApiUrl(url);
    return url;
}

} // namespace lumora::service
