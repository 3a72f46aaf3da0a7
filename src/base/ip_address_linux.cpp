/*
 * Linux parsing of address text through inet_pton, which writes the network-order bytes straight
 * into the fixed-size array.
 */
#include "base/ip_address.hpp"

#include <arpa/inet.h>

namespace lumora {
namespace {

template <typename Address>
std::optional<Address> parse(int family, const std::string& text) {
    Address bytes{};
    // inet_pton gives 1 only for valid text; 0 and -1 both yield nothing.
    if (inet_pton(family, text.c_str(), bytes.data()) != 1) return std::nullopt;
    return bytes;
}

} // namespace

std::optional<Ipv4Address> parseIpv4(const std::string& text) { return parse<Ipv4Address>(AF_INET, text); }
std::optional<Ipv6Address> parseIpv6(const std::string& text) { return parse<Ipv6Address>(AF_INET6, text); }

} // namespace lumora
