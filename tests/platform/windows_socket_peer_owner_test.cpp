// The owner of a loopback connection on Windows: this process's own connection belongs to its
// user; a connection that does not exist has no owner that can be told; a socket's two ends.
#include "socket_peer_owner.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <gtest/gtest.h>

namespace parlomi::platform {
namespace {

class Winsock {
  public:
    Winsock() { ok_ = ::WSAStartup(MAKEWORD(2, 2), &data_) == 0; }
    ~Winsock() {
        if (ok_) {
            ::WSACleanup();
        }
    }
    bool ok() const { return ok_; }

  private:
    WSADATA data_{};
    bool ok_ = false;
};

bool running_under_wine() {
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TcpEndpoint endpoint_of(const sockaddr_in& address) {
    return TcpEndpoint::ipv4(ntohl(address.sin_addr.s_addr), ntohs(address.sin_port));
}

TEST(WindowsSocketPeerOwnerTest, OurOwnConnectionIsOursAndAMissingOneIsUnknown) {
    Winsock winsock;
    ASSERT_TRUE(winsock.ok());
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    int length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const SOCKET accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_NE(accepted, INVALID_SOCKET);
    sockaddr_in ours{};
    sockaddr_in theirs{};
    length = sizeof ours;
    ::getsockname(accepted, reinterpret_cast<sockaddr*>(&ours), &length);
    length = sizeof theirs;
    ::getpeername(accepted, reinterpret_cast<sockaddr*>(&theirs), &length);

    // The same two ends as the platform layer reads them from the socket.
    TcpEnds ends;
    ASSERT_TRUE(connected_socket_ends(static_cast<std::intptr_t>(accepted), ends));
    EXPECT_EQ(ends.ours, endpoint_of(ours));
    EXPECT_EQ(ends.theirs, endpoint_of(theirs));
    EXPECT_EQ(ends.ours.port, ntohs(address.sin_port));
    EXPECT_FALSE(connected_socket_ends(static_cast<std::intptr_t>(listener), ends));

    const PeerOwner missing =
        loopback_peer_owner(endpoint_of(ours), TcpEndpoint::ipv4(0x7f000001, 1));
    EXPECT_EQ(missing.verdict, PeerOwner::Verdict::Unknown);
    EXPECT_TRUE(missing.user.empty());

    const PeerOwner owner = loopback_peer_owner(endpoint_of(ours), endpoint_of(theirs));
    ::closesocket(client);
    ::closesocket(accepted);
    ::closesocket(listener);
    EXPECT_EQ(owner.verdict, PeerOwner::Verdict::SameUser);
    if (running_under_wine()) {
        // The row is found, but Wine's TCP table names no owning process: the peer is taken
        // for the user's own there, and says so.
        EXPECT_EQ(owner.user, "unknown under Wine");
        return;
    }
    EXPECT_EQ(owner.user.rfind("S-1-", 0), 0u) << owner.user;
}

}  // namespace
}  // namespace parlomi::platform
