#pragma once

// Who listens on a TCP port of this computer, from the kernel's socket tables (/proc/net/tcp and
// tcp6) and the descriptor tables of processes (/proc/<pid>/fd), and whether any socket holds it.

#include <cstdint>
#include <set>

namespace zv::kelvo_analytics::protocols {

/// The inodes of the sockets listening on port, on any local address, IPv4 and IPv6.
std::set<unsigned long> listeningSockets(std::uint16_t port);

/// True when something listens on port and every such socket is held by pid or one of its
/// descendants: a connection to the port then reached that process tree and no other.
bool isListenerOwnedBy(std::uint16_t port, int pid);

/// True when a socket of this computer holds port on the loopback address (bound, listening or
/// connected there, or waiting to close): a server could not bind it now.
bool isPortTaken(std::uint16_t port);

} // namespace zv::kelvo_analytics::protocols
