#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Who owns the other end of a loopback TCP connection. Loopback TCP is open to every account on
// the machine; the kernel knows which account created the connecting socket.
namespace PeerCredentials {

// The user id that owns the peer socket of the connected TCP socket `fd`, looked up by the
// connection's exact addresses and ports while `fd` holds this end open (so the peer cannot be
// swapped for another socket meanwhile). Nothing when the owner cannot be known: the peer is in
// another network namespace, its socket is already closed (a time-wait or orphaned socket has
// no owner), or the kernel cannot be asked.
std::optional<uid_t> tcpPeerOwner(int fd);

// The two ways of asking, each on its own (tests compare them): the socket-diagnostics netlink
// family, and the /proc/net/tcp and tcp6 tables that tcpPeerOwner falls back to.
std::optional<uid_t> tcpPeerOwnerByNetlink(int fd);
std::optional<uid_t> tcpPeerOwnerByProcTable(int fd);

// The owners of the TCP sockets listening on `port` where a connection to a loopback address
// could reach them: a loopback or wildcard address, IPv4 and IPv6. Empty when none listens (or
// the tables cannot be read).
std::vector<uid_t> loopbackListenerOwners(std::uint16_t port);

// The owners of the TCP sockets listening on `port` that a connection to the numeric `address`
// ("127.0.0.1", "::1") would reach: those bound to that very address when any is (the kernel
// prefers them), else those bound to the wildcard address that takes its connections. Empty when
// none listens there, or `address` is not numeric.
std::vector<uid_t> listenerOwnersFor(const std::string& address, std::uint16_t port);

// The first user id of the login range: UID_MIN in the text of /etc/login.defs, 1000 when it
// names none.
uid_t loginUidMinFrom(const std::string& loginDefs);
uid_t loginUidMin();

// Whether a local server whose socket `owner` holds may be given what the user `self` dictates:
// the user, root and the system accounts below the login range (where packaged servers run) may;
// another login user may not.
bool trustedServerOwner(uid_t owner, uid_t self, uid_t loginMin);

}  // namespace PeerCredentials
