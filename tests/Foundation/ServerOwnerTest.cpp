#include "Foundation/PeerCredentials.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// Who may hold the port of a local server that is sent the user's dictation.
TEST(ServerOwnerTest, TheUserRootAndSystemAccountsAreTrustedOtherLoginUsersAreNot) {
    constexpr uid_t self = 1000;
    constexpr uid_t loginMin = 1000;
    struct Case {
        uid_t owner;
        bool trusted;
    };
    const Case cases[] = {
        {self, true},                   // the user's own server
        {0, true},                      // root
        {999, true},                    // a packaged server's system account, just below the login range
        {110, true},   {1001, false},   // another login user
        {2500, false}, {65534, false},  // nobody: anyone's sandboxed process may run as it
    };
    for (const Case& c : cases)
        EXPECT_EQ(PeerCredentials::trustedServerOwner(c.owner, self, loginMin), c.trusted) << "uid " << c.owner;
    // A user below a raised login range is still trusted with its own server.
    EXPECT_TRUE(PeerCredentials::trustedServerOwner(600, 600, 500));
    EXPECT_FALSE(PeerCredentials::trustedServerOwner(501, 600, 500));
}

TEST(ServerOwnerTest, TheLoginRangeStartsWhereLoginDefsSays) {
    struct Case {
        const char* text;
        uid_t expected;
    };
    const Case cases[] = {
        {"", 1000},
        {"MAIL_DIR /var/mail\nUID_MIN\t\t\t 1000\nUID_MAX 60000\n", 1000},
        {"UID_MIN 500\n", 500},
        {"#UID_MIN 500\nSYS_UID_MIN 100\n", 1000},  // commented out; another key
        {"UID_MIN lots\n", 1000},
        {"UID_MIN 500x\n", 1000},
    };
    for (const Case& c : cases) EXPECT_EQ(PeerCredentials::loginUidMinFrom(c.text), c.expected) << c.text;
}

TEST(ServerOwnerTest, ALoopbackListenerIsNamedWithItsOwnerAndOnlyWhileItListens) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const auto port = static_cast<std::uint16_t>(server.serverPort());
    const std::vector<uid_t> owners = PeerCredentials::loopbackListenerOwners(port);
    ASSERT_EQ(owners.size(), 1U);
    EXPECT_EQ(owners.front(), ::getuid());

    QTcpServer wildcard;
    ASSERT_TRUE(wildcard.listen(QHostAddress::AnyIPv6));
    EXPECT_EQ(PeerCredentials::loopbackListenerOwners(static_cast<std::uint16_t>(wildcard.serverPort())).size(), 1U);

    server.close();
    EXPECT_TRUE(PeerCredentials::loopbackListenerOwners(port).empty());
}

// A connection goes to the socket bound to its very address before one on the wildcard address,
// and never to one bound to another address: only the owners of the sockets it can reach count.
TEST(ServerOwnerTest, OnlyTheListenersAConnectionWouldReachAreNamed) {
    struct Case {
        const char* name;
        QHostAddress listenOn;
        const char* connectTo;
        bool reached;
    };
    const Case cases[] = {
        {"the address itself", QHostAddress(QStringLiteral("127.0.0.1")), "127.0.0.1", true},
        {"another loopback address", QHostAddress(QStringLiteral("127.0.0.2")), "127.0.0.1", false},
        {"the IPv4 wildcard", QHostAddress::AnyIPv4, "127.0.0.1", true},
        {"the IPv4 wildcard, from IPv6", QHostAddress::AnyIPv4, "::1", false},
        {"IPv6's wildcard", QHostAddress::Any, "127.0.0.1", true},
        {"IPv6's loopback, from IPv4", QHostAddress::LocalHostIPv6, "127.0.0.1", false},
        {"IPv6's loopback", QHostAddress::LocalHostIPv6, "::1", true},
        {"an IPv4 address written as IPv6", QHostAddress(QStringLiteral("127.0.0.1")), "::ffff:127.0.0.1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTcpServer server;
        if (!server.listen(c.listenOn)) {
            ADD_FAILURE() << "cannot listen: " << server.errorString().toStdString();
            continue;
        }
        const auto port = static_cast<std::uint16_t>(server.serverPort());
        const std::vector<uid_t> owners = PeerCredentials::listenerOwnersFor(c.connectTo, port);
        EXPECT_EQ(owners.size(), c.reached ? 1U : 0U);
        if (c.reached && !owners.empty()) {
            EXPECT_EQ(owners.front(), ::getuid());
        }
    }
    // Beside one on the address itself, a wildcard listener is not reached.
    QTcpServer exact;
    ASSERT_TRUE(exact.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    const auto port = static_cast<std::uint16_t>(exact.serverPort());
    QTcpServer wildcard;
    if (wildcard.listen(QHostAddress(QStringLiteral("::")), port)) {
        EXPECT_EQ(PeerCredentials::listenerOwnersFor("127.0.0.1", port).size(), 1U);
        EXPECT_EQ(PeerCredentials::listenerOwnersFor("::1", port).size(), 1U);
    }
    EXPECT_TRUE(PeerCredentials::listenerOwnersFor("localhost", port).empty());  // names are not looked up
}

// Other programs open and close listeners all the time; the kernel's tables, read meanwhile, can
// list a socket twice. Each listener is named once.
TEST(ServerOwnerTest, NoListenerIsNamedTwiceWhileOtherProgramsOpenAndCloseTheirs) {
    // Listeners on one port (each may share it), enough that the tables span pages.
    auto listenOn = [](const char* address, std::uint16_t port) {
        const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
        const int on = 1;
        sockaddr_in6 local{};
        local.sin6_family = AF_INET6;
        local.sin6_port = htons(port);
        ::inet_pton(AF_INET6, address, &local.sin6_addr);
        if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(fd, 1) != 0) {
            if (fd >= 0) ::close(fd);
            return -1;
        }
        return fd;
    };
    std::vector<int> standing{listenOn("::", 0)};
    ASSERT_GE(standing.front(), 0);
    sockaddr_in6 bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(::getsockname(standing.front(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    const std::uint16_t port = ntohs(bound.sin6_port);
    for (int i = 1; i < 200; ++i)
        if (const int fd = listenOn("::", port); fd >= 0) standing.push_back(fd);
    std::atomic<bool> done{false};
    std::vector<std::thread> others;
    for (int t = 0; t < 4; ++t)
        others.emplace_back([&] {
            while (!done) {
                std::vector<int> fds;
                for (int i = 0; i < 50; ++i)
                    if (const int fd = listenOn("::1", 0); fd >= 0) fds.push_back(fd);
                for (const int fd : fds) ::close(fd);
            }
        });
    std::size_t most = 0;
    for (int read = 0; read < 300; ++read)
        most = std::max(most, PeerCredentials::listenerOwnersFor("::1", port).size());
    done = true;
    for (std::thread& other : others) other.join();
    for (const int fd : standing) ::close(fd);
    EXPECT_LE(most, standing.size());
}

}  // namespace
