// The local service's defences against clients that take their time: a request that trickles or
// stalls is cut off at its deadline, and hundreds hanging half-sent leave it answering others.
#include "Foundation/StringShield.h"
#include "support/GuardedService.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------- for how long

// Short deadlines, scaled all alike as waits are: each one some case waits out is one another
// must not reach (headers sent at once are read before theirs, a byte every 100 ms is no stall).
class SlowClientTest : public ServiceGuardTest {
protected:
    SlowClientTest() {
        limits.headerDeadline = testDeadline(300ms);
        limits.bodyIdleDeadline = testDeadline(300ms);
        limits.idleDeadline = testDeadline(300ms);
        limits.bodyDeadline = testDeadline(1500ms);
    }
};

// A body that keeps arriving, a byte at a time, never pausing long enough to count as stalled,
// is cut off at its overall deadline.
TEST_F(SlowClientTest, ABodyThatTricklesIsCutOffAtItsDeadline) {
    RawClient client(service->port());
    ASSERT_TRUE(client.connected());
    client.send(head("POST", StringShield::pathEvents().toLatin1(), "X-Device-ID: d\r\nContent-Length: 10000\r\n"));
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, [&] { client.send("{"); });
    trickle.start(100);
    const std::optional<Reply> reply = client.reply(testDeadline(10s));
    trickle.stop();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 408);
    EXPECT_EQ(reply->detail(), "the request body took too long");
    EXPECT_TRUE(client.closed());
}

TEST_F(SlowClientTest, ConnectionsThatStallAreClosed) {
    struct Case {
        const char* name;
        QByteArray sent;
        int status;  // 0: closed without a reply
    };
    const Case cases[] = {
        {"headers that stop half-way", "GET /health HTTP/1.1\r\nHost: " + host() + "\r\n", 408},
        {"a body that stops half-way",
         head("POST", StringShield::pathEvents().toLatin1(), "X-Device-ID: d\r\nContent-Length: 100\r\n") + "{\"ev",
         408},
        {"nothing at all", {}, 0},
        {"nothing more after a reply", head("GET", "/health"), 200},
    };
    for (const Case& c : cases) {
        RawClient client(service->port());
        ASSERT_TRUE(client.connected()) << c.name;
        client.send(c.sent);
        EXPECT_TRUE(client.closed(testDeadline(3s))) << c.name;
        const QList<Reply> replies = client.replies(0, 0ms);
        if (c.status == 0) {
            EXPECT_TRUE(replies.isEmpty()) << c.name;
        } else {
            ASSERT_EQ(replies.size(), 1) << c.name;
            EXPECT_EQ(replies[0].status, c.status) << c.name;
        }
    }
    EXPECT_TRUE(waitUntil([&] { return service->connections()->openConnections() == 0; }));
}

// Connections from another process, each holding half a request, open until the crowd is
// destroyed; with `again`, each one the service closes is opened again at once. The child makes
// only plain system calls (it is forked from a threaded process).
class SlowCrowd {
public:
    SlowCrowd(quint16 port, int count, const QByteArray& halfRequest, bool again = false) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int ready[2];
        int hold[2];
        if (::pipe(ready) != 0 || ::pipe(hold) != 0) return;
        m_child = ::fork();
        if (m_child == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
            const timeval patience{0, 200000};  // a connection the service never takes is left behind
            const auto open = [&] {
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                if (fd < 0) return fd;
                ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
                if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
                    (void)!::write(fd, halfRequest.constData(), size_t(halfRequest.size()));
                return fd;
            };
            std::vector<pollfd> fds(size_t(count) + 1, pollfd{-1, POLLIN, 0});
            fds[0].fd = hold[0];
            for (int i = 1; i <= count; ++i) fds[size_t(i)].fd = open();
            char done = 'r';
            (void)!::write(ready[1], &done, 1);
            // Until the parent lets go; meanwhile what the service closes comes back.
            while (again && ::poll(fds.data(), fds.size(), -1) >= 0 && fds[0].revents == 0) {
                for (size_t i = 1; i < fds.size(); ++i) {
                    if (fds[i].revents == 0) continue;
                    char drop[512];
                    if (fds[i].fd >= 0 && ::read(fds[i].fd, drop, sizeof drop) > 0) continue;
                    if (fds[i].fd >= 0) ::close(fds[i].fd);
                    fds[i].fd = open();
                }
            }
            (void)!::read(hold[0], &done, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        m_ready = ready[0];
        m_hold = hold[1];
    }
    ~SlowCrowd() {
        if (m_hold >= 0) ::close(m_hold);
        if (m_ready >= 0) ::close(m_ready);
        if (m_child > 0) ::waitpid(m_child, nullptr, 0);
    }
    SlowCrowd(const SlowCrowd&) = delete;
    SlowCrowd& operator=(const SlowCrowd&) = delete;

    // Whether every connection was tried; the service keeps running meanwhile.
    bool arrived(std::chrono::milliseconds timeout) const {
        return waitUntil(
            [this] {
                pollfd ready{m_ready, POLLIN, 0};
                return ::poll(&ready, 1, 0) == 1;
            },
            timeout);
    }

private:
    pid_t m_child = -1;
    int m_ready = -1;
    int m_hold = -1;
};

// Hundreds of half-sent requests while descriptors run short, as they would near the usual
// limit of 1,024: the service keeps answering.
class CrowdedServiceTest : public ServiceGuardTest {
protected:
    CrowdedServiceTest() {
        limits.maxConnections = 32;
        limits.headerDeadline = testDeadline(60s);  // the crowd would otherwise leave by itself
        limits.idleDeadline = testDeadline(60s);
    }
    void SetUp() override {
        ServiceGuardTest::SetUp();
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        const auto open = rlim_t(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System).size());
        rlimit lowered = saved;
        lowered.rlim_cur = std::min(saved.rlim_cur, open + 100);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    void TearDown() override { ::setrlimit(RLIMIT_NOFILE, &saved); }

    rlimit saved{};
};

// More half-sent requests than the service keeps, each one it closes opened again at once: the
// connections it keeps change all the time, and the user's request on a new connection is not
// among those that make room for them.
class CrowdAtTheCapTest : public ServiceGuardTest {
protected:
    CrowdAtTheCapTest() {
        limits.maxConnections = 32;
        limits.headerDeadline = testDeadline(60s);
    }
};

TEST_F(CrowdAtTheCapTest, EveryHealthRequestIsAnsweredWhileTheCrowdComesBack) {
    const SlowCrowd crowd(service->port(), 48, "GET /health HTTP/1.1\r\nHost: " + host() + "\r\nX-Half: ", true);
    ASSERT_TRUE(crowd.arrived(testDeadline(60s)));
    for (int round = 0; round < 30; ++round) {
        RawClient owner(service->port());
        ASSERT_TRUE(owner.connected()) << round;
        owner.send(head("GET", StringShield::pathHealth().toLatin1()));
        const std::optional<Reply> reply = owner.reply();
        ASSERT_TRUE(reply) << round;
        EXPECT_EQ(reply->status, 200) << round;
    }
    EXPECT_LE(service->connections()->openConnections(), 32);
}

// A connection made at once, with a blocking connect: the service sees it waiting to be taken
// as soon as this returns.
class Latecomer {
public:
    explicit Latecomer(quint16 port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd >= 0) (void)::connect(m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    ~Latecomer() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Latecomer(const Latecomer&) = delete;
    Latecomer& operator=(const Latecomer&) = delete;

private:
    int m_fd;
};

// A service with room for three connections.
class FullServiceTest : public ServiceGuardTest {
protected:
    FullServiceTest() {
        limits.maxConnections = 3;
        limits.headerDeadline = testDeadline(60s);
    }
    QByteArray halfRequest() const { return "GET /health HTTP/1.1\r\nHost: " + host() + "\r\nX-Half: "; }
};

// A reply the service has written but not yet sent is no reply left unread: a connection that
// comes in at that moment, with the service full, does not take it from its client.
TEST_F(FullServiceTest, AReplyOnItsWayIsNotDroppedForANewConnection) {
    RawClient first(service->port());
    RawClient second(service->port());
    first.send(halfRequest());
    second.send(halfRequest());
    ASSERT_TRUE(waitUntil([&] { return service->connections()->openConnections() == 2; }));
    std::optional<Latecomer> latecomer;
    onLog = [&](const QString& line) {
        if (!latecomer && line.endsWith(QLatin1String(" 200"))) latecomer.emplace(service->port());
    };
    RawClient owner(service->port());
    ASSERT_TRUE(owner.connected());
    owner.send(head("GET", StringShield::pathHealth().toLatin1()));
    const std::optional<Reply> reply = owner.reply();
    onLog = nullptr;
    ASSERT_TRUE(latecomer);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
}

TEST_F(CrowdedServiceTest, HealthAnswersWhileHundredsOfRequestsHangHalfSent) {
    const SlowCrowd crowd(service->port(), 300, "GET /health HTTP/1.1\r\nHost: " + host() + "\r\nX-Half: ");
    ASSERT_TRUE(crowd.arrived(testDeadline(60s)));
    for (int round = 0; round < 3; ++round) {
        const HttpResult health = httpRequest("GET", url(StringShield::pathHealth()));
        EXPECT_EQ(health.status, 200) << round;
    }
    EXPECT_LE(service->connections()->openConnections(), 32);
}

}  // namespace
