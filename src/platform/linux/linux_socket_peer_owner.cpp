// The owner of a loopback connection's peer on Linux: the uid of the peer's socket in the
// kernel's TCP tables. TCP gives no peer credentials (SO_PEERCRED is for local sockets only),
// but on loopback both ends are sockets of this machine, listed with their owners.

#include "proc_net_tcp.h"
#include "socket_peer_owner.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <fstream>
#include <iterator>
#include <string>

namespace parlomi::platform {
namespace {

std::string read_table(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool endpoint_of(const sockaddr_storage& address, TcpEndpoint& endpoint) {
    if (address.ss_family == AF_INET) {
        sockaddr_in ipv4{};
        std::memcpy(&ipv4, &address, sizeof ipv4);
        endpoint = TcpEndpoint::ipv4(ntohl(ipv4.sin_addr.s_addr), ntohs(ipv4.sin_port));
        return true;
    }
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 ipv6{};
        std::memcpy(&ipv6, &address, sizeof ipv6);
        endpoint = TcpEndpoint{};
        endpoint.ipv6 = true;
        std::memcpy(endpoint.address.data(), &ipv6.sin6_addr, endpoint.address.size());
        endpoint.port = ntohs(ipv6.sin6_port);
        return true;
    }
    return false;
}

}  // namespace

bool connected_socket_ends(std::intptr_t socket, TcpEnds& ends) {
    const int fd = static_cast<int>(socket);
    sockaddr_storage ours{};
    sockaddr_storage theirs{};
    socklen_t ours_length = sizeof ours;
    socklen_t theirs_length = sizeof theirs;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &ours_length) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirs_length) != 0) {
        return false;
    }
    return endpoint_of(ours, ends.ours) && endpoint_of(theirs, ends.theirs);
}

PeerOwner loopback_peer_owner(const TcpEndpoint& ours, const TcpEndpoint& theirs) {
    // The peer's socket has our ends the other way round: its local end is `theirs`.
    const TcpEndpoint peer_local = theirs.unmapped();
    const TcpEndpoint peer_remote = ours.unmapped();
    std::optional<unsigned> uid;
    if (!peer_local.ipv6 && !peer_remote.ipv6) {
        uid = linux_tcp::socket_owner_uid(read_table("/proc/net/tcp"), peer_local, peer_remote);
        if (!uid) {
            // A peer with an IPv6 socket reaches an IPv4 address through a mapped one.
            uid = linux_tcp::socket_owner_uid(read_table("/proc/net/tcp6"), peer_local.mapped(),
                                              peer_remote.mapped());
        }
    } else {
        uid = linux_tcp::socket_owner_uid(read_table("/proc/net/tcp6"), theirs, ours);
    }
    PeerOwner owner;
    if (!uid) {
        return owner;
    }
    owner.user = std::to_string(*uid);
    owner.verdict = *uid == static_cast<unsigned>(::geteuid()) ? PeerOwner::Verdict::SameUser
                                                               : PeerOwner::Verdict::OtherUser;
    return owner;
}

}  // namespace parlomi::platform
