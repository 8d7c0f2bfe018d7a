#pragma once
// Which connections the channel serves: only those whose peer runs as the same user as this
// process. TCP on loopback is open to every user of the machine, and the service's commands
// reach the user's settings, microphone and keyboard; so a connection from another user, or
// one whose owner cannot be told, is closed before its handshake is read.

#include "socket_peer_owner.h"

#include <cstdint>
#include <functional>

namespace parlomi {

// Tells the owner of a connection's peer from the connection's two ends (ours, theirs).
using PeerOwnerLookup = std::function<platform::PeerOwner(const platform::TcpEndpoint& ours,
                                                          const platform::TcpEndpoint& theirs)>;

// Whether to serve the connection on `socket` (the system's handle of an accepted socket);
// logs a refusal as a warning that names the peer's user.
bool admit_peer(std::intptr_t socket, const PeerOwnerLookup& lookup);

}  // namespace parlomi
