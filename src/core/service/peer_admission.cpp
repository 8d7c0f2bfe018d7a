#include "peer_admission.h"

#include "logging.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace parlomi {
namespace {

platform::TcpEndpoint endpoint_of(const QHostAddress& address, quint16 port) {
    bool is_ipv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&is_ipv4);
    if (is_ipv4 && address.protocol() == QAbstractSocket::IPv4Protocol) {
        return platform::TcpEndpoint::ipv4(ipv4, port);
    }
    platform::TcpEndpoint endpoint;
    endpoint.ipv6 = true;
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    for (std::size_t i = 0; i < endpoint.address.size(); ++i) {
        endpoint.address[i] = bytes[static_cast<int>(i)];
    }
    endpoint.port = port;
    return endpoint;
}

}  // namespace

platform::TcpEndpoint local_endpoint(const QTcpSocket& socket) {
    return endpoint_of(socket.localAddress(), socket.localPort());
}

platform::TcpEndpoint peer_endpoint(const QTcpSocket& socket) {
    return endpoint_of(socket.peerAddress(), socket.peerPort());
}

bool admit_peer(const QTcpSocket& socket, const PeerOwnerLookup& lookup) {
    const platform::PeerOwner owner = lookup(local_endpoint(socket), peer_endpoint(socket));
    switch (owner.verdict) {
        case platform::PeerOwner::Verdict::SameUser:
            return true;
        case platform::PeerOwner::Verdict::OtherUser:
            log_warning("Refused a connection from another user ({})", owner.user);
            return false;
        case platform::PeerOwner::Verdict::Unknown:
            break;
    }
    log_warning("Refused a connection whose user cannot be told ({})",
                owner.user.empty() ? std::string("unknown") : owner.user);
    return false;
}

}  // namespace parlomi
