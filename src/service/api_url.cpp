#include "service/api_url.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace lumora::service {
namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool isLoopback(const std::string& host) {
    return host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

} // namespace

void checkApiUrl(const std::string& url) {
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) throw std::invalid_argument("api_url is not an address: " + url);
    const std::string scheme = lower(url.substr(0, schemeEnd));
    const std::string rest = url.substr(schemeEnd + 3);
    std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    std::string host = authority;
    if (host.rfind('[', 0) == 0) {
        host = host.substr(0, host.find(']') + 1);
    } else if (const auto colon = host.find(':'); colon != std::string::npos) {
        host.erase(colon);
    }
    host = lower(host);
    if (host.empty()) throw std::invalid_argument("api_url has no host: " + url);
    if (scheme == "https") return;
    if (scheme == "http" && isLoopback(host)) return;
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
