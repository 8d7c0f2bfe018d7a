// Reading the owner of a TCP socket from the kernel's tables (/proc/net/tcp, /proc/net/tcp6),
// and the owner of a real loopback connection of this process.
#include "proc_net_tcp.h"
#include "socket_peer_owner.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace parlomi::platform {
namespace {

// Lines as the kernel writes them on a little-endian machine.
constexpr const char* kTable4 =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:1389 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 "
    "1\n"
    "   1: 0100007F:1389 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 2 "
    "1\n"
    "   2: 0100007F:D431 0100007F:1389 01 00000000:00000000 00:00000000 00000000 65534        0 3 "
    "1\n";
constexpr const char* kTable6 =
    "  sl  local_address                         remote_address                        st tx_queue "
    "rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:D432 0000000000000000FFFF00000100007F:1389 01 "
    "00000000:00000000 00:00000000 00000000  1001        0 4 1\n"
    "   1: 00000000000000000000000001000000:D433 00000000000000000000000001000000:1389 01 "
    "00000000:00000000 00:00000000 00000000  1002        0 5 1\n";

// Looks at the first byte in memory of a 16-bit 1: it is 1 when the low byte is stored first, 0
// otherwise.
bool little_endian() {
    const std::uint16_t one = 1;
    std::uint8_t first = 0;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// Builds ::1, whose only non-zero byte is the last one, in network order.
TcpEndpoint loopback6(std::uint16_t port) {
    TcpEndpoint endpoint;
    endpoint.ipv6 = true;
    endpoint.address[15] = 1;
    endpoint.port = port;
    return endpoint;
}

TEST(ProcNetTcpTest, FindsTheOwnerOfTheSocketWithBothEnds) {
    if (!little_endian()) {
        GTEST_SKIP() << "the sample lines are a little-endian machine's";
    }
    const TcpEndpoint server = TcpEndpoint::ipv4(0x7f000001, 5001);
    struct Case {
        const char* name;
        const char* table;
        TcpEndpoint local, remote;
        std::optional<unsigned> uid;
    };
    // A row matches only when both ends agree, so swapping them selects the other side of the same
    // connection: local port 54321 gives uid 65534, local port 5001 gives 1000. An IPv4 connection
    // held by an IPv6 socket is found only after mapped(); the same ports without it give no
    // owner.
    const Case cases[] = {
        {"the peer's socket (its ends reversed)", kTable4, TcpEndpoint::ipv4(0x7f000001, 54321),
         server, 65534u},
        {"our own socket", kTable4, server, TcpEndpoint::ipv4(0x7f000001, 54321), 1000u},
        {"the listening socket is not a connection", kTable4, server,
         TcpEndpoint::ipv4(0x7f000001, 1), std::nullopt},
        {"no such port", kTable4, TcpEndpoint::ipv4(0x7f000001, 54322), server, std::nullopt},
        {"an IPv6 socket reaching an IPv4 address", kTable6,
         TcpEndpoint::ipv4(0x7f000001, 54322).mapped(), server.mapped(), 1001u},
        {"IPv6 loopback", kTable6, loopback6(54323), loopback6(5001), 1002u},
        {"IPv4 ends are not looked up in the IPv6 table", kTable6,
         TcpEndpoint::ipv4(0x7f000001, 54322), server, std::nullopt},
        {"garbage", "0: zz:zz yy:yy 01 0 0 0 abc\n\n", server, server, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(linux_tcp::socket_owner_uid(c.table, c.local, c.remote), c.uid);
    }
}

// Both ends of the connection belong to this process, so the looked-up owner of the peer can be
// compared with the process's own user.
TEST(ProcNetTcpTest, TheOwnerOfOurOwnLoopbackConnectionIsUs) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The backlog lets the kernel complete the connection before accept is called, so one thread
    // can connect and then accept without blocking itself.
    ASSERT_EQ(::listen(listener, 1), 0);
    // The port was left at 0 for bind, which makes the kernel choose a free one; reading the
    // address back gives connect the real port.
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    sockaddr_in ours{};
    sockaddr_in theirs{};
    length = sizeof ours;
    ::getsockname(accepted, reinterpret_cast<sockaddr*>(&ours), &length);
    length = sizeof theirs;
    ::getpeername(accepted, reinterpret_cast<sockaddr*>(&theirs), &length);

    // Seen from the accepted socket: ours is the listening port, theirs the client's.
    // TcpEndpoint::ipv4 takes host byte order, as in 0x7f000001, hence the ntohl and ntohs.
    const PeerOwner owner = loopback_peer_owner(
        TcpEndpoint::ipv4(ntohl(ours.sin_addr.s_addr), ntohs(ours.sin_port)),
        TcpEndpoint::ipv4(ntohl(theirs.sin_addr.s_addr), ntohs(theirs.sin_port)));
    EXPECT_EQ(owner.verdict, PeerOwner::Verdict::SameUser);
    // The user is reported as the decimal uid, and a socket belongs to the effective user of the
    // process that created it.
    EXPECT_EQ(owner.user, std::to_string(::geteuid()));

    ::close(client);
    ::close(accepted);
    // Once the peer is gone its owner cannot be told.
    const PeerOwner gone =
        loopback_peer_owner(TcpEndpoint::ipv4(ntohl(ours.sin_addr.s_addr), ntohs(ours.sin_port)),
                            TcpEndpoint::ipv4(0x7f000001, 1));
    // No connection made here comes from port 1, so the lookup has no owner to report and the
    // verdict is neither the same user nor a different one.
    EXPECT_EQ(gone.verdict, PeerOwner::Verdict::Unknown);
    ::close(listener);
}

}  // namespace
}  // namespace parlomi::platform
