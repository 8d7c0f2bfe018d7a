// The owner of a loopback connection's peer on Linux: the uid of the peer's socket in the
// kernel's TCP tables. TCP gives no peer credentials (SO_PEERCRED is for local sockets only),
// but on loopback both ends are sockets of this machine, listed with their owners.

#include "proc_net_tcp.h"
#include "socket_peer_owner.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

namespace parlomi::platform {
namespace {

std::string read_table(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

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
