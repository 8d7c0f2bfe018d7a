/*
 * Converts endpoints between plain IPv4 and the IPv6 form that carries an IPv4 address, so that
 * both spellings of one peer can be brought to the same form before they are compared.
 */
#include "socket_peer_owner.h"

#include <algorithm>

namespace parlomi::platform {
namespace {

constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

TcpEndpoint TcpEndpoint::ipv4(std::uint32_t host_order_address, std::uint16_t port) {
    TcpEndpoint endpoint;
    for (int i = 0; i < 4; ++i) {
        // Highest byte first: shifts of 24, 16, 8 and 0 turn 0x7f000001 into 127, 0, 0, 1.
        endpoint.address[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(host_order_address >> (24 - 8 * i));
    }
    endpoint.port = port;
    return endpoint;
}

TcpEndpoint TcpEndpoint::unmapped() const {
    if (!ipv6 || !std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), address.begin())) {
        return *this;
    }
    TcpEndpoint endpoint;
    // The other 12 bytes stay zero, as ipv4() leaves them; the defaulted comparison looks at all
    // 16.
    std::copy(address.begin() + 12, address.end(), endpoint.address.begin());
    endpoint.port = port;
    return endpoint;
}

TcpEndpoint TcpEndpoint::mapped() const {
    if (ipv6) {
        return *this;
    }
    TcpEndpoint endpoint;
    endpoint.ipv6 = true;
    std::copy(kMappedPrefix.begin(), kMappedPrefix.end(), endpoint.address.begin());
    std::copy(address.begin(), address.begin() + 4, endpoint.address.begin() + 12);
    endpoint.port = port;
    return endpoint;
}

}  // namespace parlomi::platform
