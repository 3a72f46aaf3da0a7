// Where the backend service is: --api-url, else LUMORA_API_URL, else the
// address built in. It must be https, except on a loopback host (the demo
// service, tests), so that credentials and the token never cross a network in
// the clear.
#pragma once

#include <optional>
#include <string>

namespace lumora::service {

inline constexpr const char* kBuiltInApiUrl = "https://api.lumora.music";

// Throws std::invalid_argument with the reason when the address is refused.
void checkApiUrl(const std::string& url);
std::string resolveApiUrl(const std::optional<std::string>& fromCommandLine);

} // namespace lumora::service
