#pragma once
// The kernel's tables of TCP sockets, /proc/net/tcp and /proc/net/tcp6: one line per socket,
//   sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
// with addresses as hexadecimal 32-bit words in the machine's byte order and ports as four
// hexadecimal digits.

#include "socket_peer_owner.h"

#include <optional>
#include <string_view>

namespace parlomi::platform::linux_tcp {

// The uid of the socket in `table` (the text of one such file) whose own end is `local` and
// whose far end is `remote`; none when no line matches. IPv4 endpoints match lines of the
// IPv4 table, IPv6 ones lines of the IPv6 table.
std::optional<unsigned> socket_owner_uid(std::string_view table, const TcpEndpoint& local,
                                         const TcpEndpoint& remote);

}  // namespace parlomi::platform::linux_tcp
