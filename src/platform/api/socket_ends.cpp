// A connected socket's two ends, read through the sockets API that Linux and Windows share
// (getsockname/getpeername on sockaddr_storage); only the headers and the handle's type differ.

#include "socket_peer_owner.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>

namespace parlomi::platform {
namespace {

#ifdef _WIN32
using SocketHandle = SOCKET;
using AddressLength = int;
#else
using SocketHandle = int;
using AddressLength = socklen_t;
#endif

// Returns false for a family other than IPv4 or IPv6 and leaves `endpoint` untouched. A mapped
// IPv4 address stays marked IPv6 here; unmapped() is a separate step.
bool endpoint_of(const sockaddr_storage& address, TcpEndpoint& endpoint) {
    if (address.ss_family == AF_INET) {
        sockaddr_in ipv4{};
        // Copied into a typed local, since reading the storage through another struct type would
        // break the aliasing rules.
        std::memcpy(&ipv4, &address, sizeof ipv4);
        endpoint = TcpEndpoint::ipv4(ntohl(ipv4.sin_addr.s_addr), ntohs(ipv4.sin_port));
        return true;
    }
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 ipv6{};
        std::memcpy(&ipv6, &address, sizeof ipv6);
        endpoint = TcpEndpoint{};
        endpoint.ipv6 = true;
        // These 16 bytes are in network order already; only the port needs swapping.
        std::memcpy(endpoint.address.data(), &ipv6.sin6_addr, endpoint.address.size());
        endpoint.port = ntohs(ipv6.sin6_port);
        return true;
    }
    return false;
}

}  // namespace

bool connected_socket_ends(std::intptr_t socket, TcpEnds& ends) {
    const auto handle = static_cast<SocketHandle>(socket);
    sockaddr_storage ours{};
    sockaddr_storage theirs{};
    AddressLength ours_length = sizeof ours;
    AddressLength theirs_length = sizeof theirs;
    // Both lengths go in as the buffer's size, so they must be set before the calls. getpeername()
    // fails on an unconnected socket.
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&ours), &ours_length) != 0 ||
        ::getpeername(handle, reinterpret_cast<sockaddr*>(&theirs), &theirs_length) != 0) {
        return false;
    }
    // When the second conversion fails, `ends.ours` is already overwritten, so use `ends` only
    // after true.
    return endpoint_of(ours, ends.ours) && endpoint_of(theirs, ends.theirs);
}

}  // namespace parlomi::platform
