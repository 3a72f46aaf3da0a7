/*
 * Picks and checks the backend address. resolveApiUrl takes the command-line value, else a
 * non-empty LUMORA_API_URL, else the built-in address, and passes it through checkApiUrl, which
 * throws std::invalid_argument unless the address parses, has a host, and uses https, or http on a
 * loopback host.
 */
#include "service/api_url.hpp"

#include "base/ip_address.hpp"
#include "net/url.hpp"

#include <cstdlib>
#include <stdexcept>

namespace lumora::service {
namespace {

// The host as an address, not as a name that merely starts like one: only
// 127.0.0.0/8, ::1 and localhost reach this machine without a network.
bool isLoopback(const std::string& host) {
    if (host == "localhost") return true;
    if (const auto v4 = parseIpv4(host)) return (*v4)[0] == 127;
    constexpr Ipv6Address kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // An IPv6 host comes bracketed, as in [::1]; the brackets are stripped before parsing, and the
    // size test keeps "[]" out.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return parseIpv6(host.substr(1, host.size() - 2)) == kLoopback6;
    return false;
}

} // namespace

void checkApiUrl(const std::string& url) {
    net::Url parsed;
    try {
        parsed = net::parseUrl(url);
    } catch (const net::HttpError&) {
        // The parser's error becomes std::invalid_argument, so callers catch one kind of refusal.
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
    // A refused value from any source throws; no other source is tried instead.
    checkApiUrl(url);
    return url;
}

} // namespace lumora::service
