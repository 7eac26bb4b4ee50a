#include "Foundation/PeerCredentials.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace PeerCredentials {
namespace {

// One end of the connection: address bytes as they travel, port in network order.
struct Endpoint {
    int family = AF_UNSPEC;
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0;

    int addressSize() const { return family == AF_INET ? 4 : 16; }
};

// An IPv4 client of a dual-stack listener shows up as ::ffff:a.b.c.d; its own socket is IPv4.
Endpoint fromSockaddr(const sockaddr_storage& storage) {
    Endpoint out;
    if (storage.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
        out.family = AF_INET;
        std::memcpy(out.address.data(), &in.sin_addr, 4);
        out.port = in.sin_port;
    } else if (storage.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
        out.port = in6.sin6_port;
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
            out.family = AF_INET;
            std::memcpy(out.address.data(), in6.sin6_addr.s6_addr + 12, 4);
        } else {
            out.family = AF_INET6;
            std::memcpy(out.address.data(), in6.sin6_addr.s6_addr, 16);
        }
    }
    return out;
}

// This end (`local`) and the peer's end (`peer`) of a connected TCP socket.
bool endpoints(int fd, Endpoint* local, Endpoint* peer) {
    sockaddr_storage ours{};
    sockaddr_storage theirs{};
    socklen_t oursSize = sizeof ours;
    socklen_t theirsSize = sizeof theirs;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &oursSize) != 0) return false;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirsSize) != 0) return false;
    *local = fromSockaddr(ours);
    *peer = fromSockaddr(theirs);
    return local->family != AF_UNSPEC && local->family == peer->family;
}

// A socket that still belongs to a process: not a time-wait or half-open request entry (those
// carry no owner), and still attached to a file.
bool ownedState(unsigned state, unsigned long inode) {
    constexpr unsigned kNewSynReceived = 12;  // TCP_NEW_SYN_RECV, a request entry
    return inode != 0 && state != TCP_TIME_WAIT && state != kNewSynReceived;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

std::optional<uid_t> tcpPeerOwnerByNetlink(int fd) {
    Endpoint local;
    Endpoint peer;
    if (!endpoints(fd, &local, &peer)) return std::nullopt;

    const FileDescriptor netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (netlink.get() < 0) return std::nullopt;
    const timeval timeout{1, 0};  // the kernel answers at once; never hang the service on it
    ::setsockopt(netlink.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    // An exact lookup: the socket whose own side is the peer's end of this connection.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.body.sdiag_family = static_cast<std::uint8_t>(peer.family);
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0U;
    request.body.id.idiag_sport = peer.port;
    request.body.id.idiag_dport = local.port;
    std::memcpy(request.body.id.idiag_src, peer.address.data(), peer.addressSize());
    std::memcpy(request.body.id.idiag_dst, local.address.data(), local.addressSize());
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.get(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof request))
        return std::nullopt;

    alignas(nlmsghdr) std::array<char, 8192> buffer{};
    const ssize_t received = ::recv(netlink.get(), buffer.data(), buffer.size(), 0);
    if (received <= 0) return std::nullopt;
    // The answer is one message: the socket, or an error when there is none. (Checked by hand:
    // NLMSG_OK compares the header's unsigned length with a signed one.)
    const auto size = static_cast<std::size_t>(received);
    auto* header = reinterpret_cast<nlmsghdr*>(buffer.data());
    if (size < sizeof(nlmsghdr) || header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > size)
        return std::nullopt;
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // an error: no such socket
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    const bool same = found->idiag_family == peer.family && found->id.idiag_sport == peer.port &&
                      found->id.idiag_dport == local.port &&
                      std::memcmp(found->id.idiag_src, peer.address.data(), peer.addressSize()) == 0 &&
                      std::memcmp(found->id.idiag_dst, local.address.data(), local.addressSize()) == 0;
    if (!same || !ownedState(found->idiag_state, found->idiag_inode)) return std::nullopt;
    return static_cast<uid_t>(found->idiag_uid);
}

std::optional<uid_t> tcpPeerOwnerByProcTable(int fd) {
    Endpoint local;
    Endpoint peer;
    if (!endpoints(fd, &local, &peer)) return std::nullopt;

    // The tables print each address as the 32-bit words it is stored in, in hexadecimal, and
    // the port in host order.
    const auto text = [](const Endpoint& end) {
        std::string out;
        char word[16];
        for (int at = 0; at < end.addressSize(); at += 4) {
            std::uint32_t value = 0;
            std::memcpy(&value, end.address.data() + at, 4);
            std::snprintf(word, sizeof word, "%08X", value);
            out += word;
        }
        std::snprintf(word, sizeof word, ":%04X", ntohs(end.port));
        return out + word;
    };
    const std::string peerText = text(peer);
    const std::string localText = text(local);

    std::ifstream table(peer.family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, own, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> own >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (own != peerText || remote != localText) continue;
        try {
            if (!ownedState(std::stoul(state, nullptr, 16), std::stoul(inode))) return std::nullopt;
            return static_cast<uid_t>(std::stoul(uid));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

namespace {

// A listening TCP socket as the kernel's tables list it: its address (4 bytes for IPv4, 16 for
// IPv6) and its owner.
struct Listener {
    int family = AF_UNSPEC;
    std::array<std::uint8_t, 16> address{};
    uid_t owner = 0;
};

std::vector<Listener> listenersOn(std::uint16_t port) {
    constexpr unsigned kListen = 0x0A;
    std::vector<Listener> found;
    // The kernel writes the tables a page at a time; a socket made or closed meanwhile (another
    // program's) can list one twice. Each socket has one inode.
    std::set<std::string> seen;
    for (const auto& [path, family] : {std::pair{"/proc/net/tcp", AF_INET}, std::pair{"/proc/net/tcp6", AF_INET6}}) {
        std::ifstream table(path);
        std::string line;
        std::getline(table, line);  // the column names
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, own, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> own >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const std::size_t colon = own.find(':');
            // The address as the tables print it: 32-bit words in hexadecimal; the port in host order.
            const std::size_t words = family == AF_INET ? 1 : 4;
            if (colon != words * 8) continue;
            try {
                if (std::stoul(state, nullptr, 16) != kListen) continue;
                if (std::stoul(own.substr(colon + 1), nullptr, 16) != port) continue;
                if (!seen.insert(inode).second) continue;
                Listener listener;
                listener.family = family;
                for (std::size_t word = 0; word < words; ++word) {
                    const auto value = static_cast<std::uint32_t>(std::stoul(own.substr(word * 8, 8), nullptr, 16));
                    std::memcpy(listener.address.data() + word * 4, &value, 4);
                }
                listener.owner = static_cast<uid_t>(std::stoul(uid));
                found.push_back(listener);
            } catch (const std::exception&) {
                continue;
            }
        }
    }
    return found;
}

bool isZero(const std::uint8_t* bytes, std::size_t size) {
    return std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; });
}

// An IPv6 listener's address as the IPv4 address it stands for (::ffff:a.b.c.d), if it is one.
bool mappedIPv4(const Listener& listener, const std::uint8_t* ipv4) {
    static constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), listener.address.begin()) &&
           std::memcmp(listener.address.data() + 12, ipv4, 4) == 0;
}

}  // namespace

std::vector<uid_t> loopbackListenerOwners(std::uint16_t port) {
    std::vector<uid_t> owners;
    for (const Listener& listener : listenersOn(port)) {
        const std::uint8_t* bytes = listener.address.data();
        bool reachable = false;
        if (listener.family == AF_INET) {
            reachable = bytes[0] == 127 || isZero(bytes, 4);
        } else {
            in6_addr address{};
            std::memcpy(address.s6_addr, bytes, 16);
            reachable = IN6_IS_ADDR_UNSPECIFIED(&address) || IN6_IS_ADDR_LOOPBACK(&address) ||
                        (IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127);
        }
        if (reachable) owners.push_back(listener.owner);
    }
    return owners;
}

std::vector<uid_t> listenerOwnersFor(const std::string& address, std::uint16_t port) {
    std::array<std::uint8_t, 16> target{};
    int family = AF_UNSPEC;
    if (::inet_pton(AF_INET, address.c_str(), target.data()) == 1) {
        family = AF_INET;
    } else if (::inet_pton(AF_INET6, address.c_str(), target.data()) == 1) {
        family = AF_INET6;
        in6_addr parsed{};
        std::memcpy(parsed.s6_addr, target.data(), 16);
        if (IN6_IS_ADDR_V4MAPPED(&parsed)) {  // an IPv4 connection after all
            std::memmove(target.data(), target.data() + 12, 4);
            family = AF_INET;
        }
    } else {
        return {};
    }
    // The kernel hands a connection to a socket bound to its very address before one bound to
    // the wildcard address; among the wildcard ones it may be either family's (an IPv6 one takes
    // IPv4 connections unless it was set not to, which the tables do not say).
    std::vector<uid_t> exact;
    std::vector<uid_t> wildcard;
    for (const Listener& listener : listenersOn(port)) {
        const std::uint8_t* bytes = listener.address.data();
        if (family == AF_INET) {
            if ((listener.family == AF_INET && std::memcmp(bytes, target.data(), 4) == 0) ||
                (listener.family == AF_INET6 && mappedIPv4(listener, target.data())))
                exact.push_back(listener.owner);
            else if (isZero(bytes, listener.family == AF_INET ? 4 : 16))
                wildcard.push_back(listener.owner);
        } else if (listener.family == AF_INET6) {
            if (std::memcmp(bytes, target.data(), 16) == 0)
                exact.push_back(listener.owner);
            else if (isZero(bytes, 16))
                wildcard.push_back(listener.owner);
        }
    }
    return exact.empty() ? wildcard : exact;
}

uid_t loginUidMinFrom(const std::string& loginDefs) {
    constexpr uid_t kDefault = 1000;
    std::istringstream lines(loginDefs);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string key, value;
        if (!(fields >> key >> value) || key != "UID_MIN") continue;
        try {
            std::size_t used = 0;
            const unsigned long parsed = std::stoul(value, &used, 10);
            if (used == value.size()) return static_cast<uid_t>(parsed);
        } catch (const std::exception&) {}
        return kDefault;
    }
    return kDefault;
}

uid_t loginUidMin() {
    std::ifstream file("/etc/login.defs");
    std::ostringstream text;
    text << file.rdbuf();
    return loginUidMinFrom(text.str());
}

bool trustedServerOwner(uid_t owner, uid_t self, uid_t loginMin) {
    return owner == self || owner == 0 || owner < loginMin;
}

std::optional<uid_t> tcpPeerOwner(int fd) {
    if (const auto owner = tcpPeerOwnerByNetlink(fd)) return owner;
    return tcpPeerOwnerByProcTable(fd);
}

}  // namespace PeerCredentials
