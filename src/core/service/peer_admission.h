#pragma once
// Which connections the channel serves: only those whose peer runs as the same user as this
// process. TCP on loopback is open to every user of the machine, and the service's commands
// reach the user's settings, microphone and keyboard; so a connection from another user, or
// one whose owner cannot be told, is closed before its handshake is read.

#include "socket_peer_owner.h"

#include <functional>

class QTcpSocket;

namespace parlomi {

// Tells the owner of a connection's peer from the connection's two ends (ours, theirs).
using PeerOwnerLookup = std::function<platform::PeerOwner(const platform::TcpEndpoint& ours,
                                                          const platform::TcpEndpoint& theirs)>;

// The socket's two ends as the platform layer takes them.
platform::TcpEndpoint local_endpoint(const QTcpSocket& socket);
platform::TcpEndpoint peer_endpoint(const QTcpSocket& socket);

// Whether to serve the connection; logs a refusal as a warning that names the peer's user.
bool admit_peer(const QTcpSocket& socket, const PeerOwnerLookup& lookup);

}  // namespace parlomi
