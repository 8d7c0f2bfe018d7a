#pragma once
// Who holds the other end of a loopback TCP connection that this process accepted: the same
// user as this process, another user, or nobody that can be told (the peer already left, or
// its socket is out of sight). A local server uses it to serve only its own user, since TCP
// itself says nothing about the user behind a connection.
//
// Linux looks the peer's socket up in /proc/net/tcp and /proc/net/tcp6 and compares its uid
// with ours; Windows finds the process that owns the connection in the TCP table and compares
// the user SID of its token with ours.

#include <array>
#include <cstdint>
#include <string>

namespace parlomi::platform {

struct TcpEndpoint {
    // Network byte order: the first 4 bytes for IPv4, all 16 for IPv6.
    std::array<std::uint8_t, 16> address{};
    bool ipv6 = false;
    std::uint16_t port = 0;

    static TcpEndpoint ipv4(std::uint32_t host_order_address, std::uint16_t port);
    // An IPv6 address that maps an IPv4 one (::ffff:a.b.c.d) as that IPv4 address; any other
    // endpoint unchanged.
    TcpEndpoint unmapped() const;
    // An IPv4 endpoint in its mapped IPv6 form (::ffff:a.b.c.d).
    TcpEndpoint mapped() const;
    bool operator==(const TcpEndpoint&) const = default;
};

struct PeerOwner {
    enum class Verdict { SameUser, OtherUser, Unknown };
    Verdict verdict = Verdict::Unknown;
    // The peer's user as the system names it (a uid, a SID), for the log; empty when unknown.
    std::string user;
};

// The owner of the peer of a connection between `ours` (this process's end: its local address
// and port) and `theirs` (the peer's address and port, as our socket reports them). Never
// throws; whatever cannot be read makes the verdict Unknown.
PeerOwner loopback_peer_owner(const TcpEndpoint& ours, const TcpEndpoint& theirs);

// A connected TCP socket's two ends (its local address and port, the peer's), read from the
// system's socket handle (a descriptor on Linux, a SOCKET on Windows). False when the socket
// has no such ends (not connected, not TCP over IP).
struct TcpEnds {
    TcpEndpoint ours;
    TcpEndpoint theirs;
};
bool connected_socket_ends(std::intptr_t socket, TcpEnds& ends);

}  // namespace parlomi::platform
