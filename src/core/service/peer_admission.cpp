/*
 * Reads the two ends of an accepted socket, has the lookup name the peer's owner, and turns the
 * verdict into serve or refuse.
 */
#include "peer_admission.h"

#include "logging.h"

namespace parlomi {

bool admit_peer(std::intptr_t socket, const PeerOwnerLookup& lookup) {
    platform::TcpEnds ends;
    // When the ends cannot be read the lookup is not called, and the verdict is that of a default
    // PeerOwner.
    platform::PeerOwner owner;
    if (platform::connected_socket_ends(socket, ends)) {
        owner = lookup(ends.ours, ends.theirs);
    }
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
