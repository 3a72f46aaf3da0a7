// An IP address written as text, read by the system's own parser: the
// address's bytes in network order, or nothing when the text is not one.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace lumora {

using Ipv4Address = std::array<unsigned char, 4>;
using Ipv6Address = std::array<unsigned char, 16>;

std::optional<Ipv4Address> parseIpv4(const std::string& text);  // dotted decimal: "127.0.0.1"
std::optional<Ipv6Address> parseIpv6(const std::string& text);  // without brackets: "::1"

} // namespace lumora
