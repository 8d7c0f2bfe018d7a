#pragma once
// Who is at the other end of a connected named pipe (Windows), for the desktop application's
// single-instance channel: a pipe's name is open to every user of the machine, so each end
// checks that the other runs as this process's user. (On Linux that channel is a socket in a
// folder only the user may enter, and a command's sender is checked with SO_PEERCRED.)

#include <cstdint>

namespace parlomi::platform {

// Whether the process at the other end of `pipe` (a connected pipe's handle) runs as this
// process's user. `serving`: `pipe` is the server's end (the other end is a client).
// False when that cannot be told.
bool pipe_peer_is_own_user(std::intptr_t pipe, bool serving);

}  // namespace parlomi::platform
