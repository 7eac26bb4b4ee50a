// A client that sends requests and reads none of the replies: the service lets that connection
// go instead of keeping what it owes it, and goes on answering everyone else.
#include "VantroseService.h"

#include "Foundation/StringShield.h"
#include "support/GuardedService.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A connection with a small receive window that sends what it is given as fast as the service
// takes it and never reads a byte of the replies.
class UnreadingClient {
public:
    explicit UnreadingClient(quint16 port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        const int small = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~UnreadingClient() { ::close(m_fd); }
    UnreadingClient(const UnreadingClient&) = delete;
    UnreadingClient& operator=(const UnreadingClient&) = delete;

    bool connected() const { return m_connected; }
    void queue(const QByteArray& bytes) { m_pending += bytes; }

    // Writes what the service will take now; true once the service closed the connection.
    bool pumpUntilClosed() {
        while (!m_pending.isEmpty()) {
            const ssize_t n =
                ::send(m_fd, m_pending.constData(), size_t(m_pending.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0) break;
            m_pending.remove(0, n);
        }
        tcp_info info{};
        socklen_t size = sizeof info;
        if (::getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return true;
        return info.tcpi_state != TCP_ESTABLISHED;
    }

private:
    int m_fd;
    bool m_connected = false;
    QByteArray m_pending;
};

// The guard's service: its connection limits, log and sign-in.
class ServiceBackpressureTest : public ServiceGuardTest {};

TEST_F(ServiceBackpressureTest, AClientThatReadsNoRepliesIsLetGoAndOthersAreStillAnswered) {
    const QString access = signIn();
    ASSERT_FALSE(access.isEmpty());
    const QByteArray bearer = "Authorization: Bearer " + access.toLatin1() + "\r\n";
    // Settings near their 1 MiB cap: each copy of them asked for is a large reply.
    const QJsonObject settings{{"notes", QString(900 * 1024, QLatin1Char('x'))}};
    ASSERT_EQ(httpRequest("PUT", url(StringShield::pathSettings()),
                          QJsonDocument(QJsonObject{{"settings", settings}}).toJson(QJsonDocument::Compact),
                          {{"Authorization", "Bearer " + access.toLatin1()}})
                  .status,
              200);

    const struct {
        const char* name;
        QByteArray request;
        int times;
        const char* logged;
    } cases[] = {
        {"large replies piling up", head("GET", StringShield::pathSettings().toLatin1(), bearer), 40,
         "its replies are not read"},
        {"small requests far ahead of their replies", head("GET", StringShield::pathHealth().toLatin1()), 20000,
         "too many requests ahead of replies"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logLines.clear();
        UnreadingClient client(service->port());
        ASSERT_TRUE(client.connected());
        for (int i = 0; i < c.times; ++i) client.queue(c.request);
        EXPECT_TRUE(waitUntil([&] { return client.pumpUntilClosed(); }, testDeadline(60s)))
            << logLines.join(QChar(10)).toStdString();
        EXPECT_TRUE(logLines.filter(QStringLiteral("Connection dropped: ") + c.logged).size() == 1)
            << logLines.join('\n').toStdString();
        EXPECT_EQ(httpRequest("GET", url(StringShield::pathHealth())).status, 200);
    }
}

// The formatter takes a bounded text and dictionary: the longest text with more words than it
// takes is formatted (the words past the bound are left out), a longer text is refused.
TEST_F(ServiceBackpressureTest, FormattingTakesABoundedTextAndDictionary) {
    const QString access = signIn();
    const QByteArray bearer = "Bearer " + access.toLatin1();
    QJsonArray dictionary;
    for (int i = 0; i < 40000; ++i) dictionary.append(QStringLiteral("Word%1").arg(i));
    const auto body = [&](qsizetype length) {
        QString text;
        while (text.size() < length) text += QStringLiteral("please send word12 and word39999 to the team ");
        text.truncate(length);
        return QJsonDocument(QJsonObject{{"text", text}, {"context", QJsonObject{{"dictionary", dictionary}}}})
            .toJson(QJsonDocument::Compact);
    };
    EXPECT_EQ(httpRequest("POST", url(StringShield::pathFormat()), body(100001), {{"Authorization", bearer}}).status,
              413);
    const HttpResult longest =
        httpRequest("POST", url(StringShield::pathFormat()), body(100000), {{"Authorization", bearer}});
    ASSERT_EQ(longest.status, 200);
    const QString text = longest.json().value("text").toString();
    EXPECT_TRUE(text.contains(QStringLiteral("Word12")));
    EXPECT_TRUE(text.contains(QStringLiteral("word39999")));
    EXPECT_EQ(httpRequest("GET", url(StringShield::pathHealth())).status, 200);
}

class AnonymousBudgetTest : public ServiceBackpressureTest {
protected:
    AnonymousBudgetTest() { limits.bodyMemoryBudget = qint64{4} << 20; }
};

// Analytics anyone on this computer may send, trickled by many connections, take only their own
// part of the bodies' budget: the signed-in user's upload still fits beside them.
TEST_F(AnonymousBudgetTest, AnonymousBodiesCannotTakeTheWholeBudget) {
    const QString access = signIn();
    const qint64 size = 900 * 1024;
    std::vector<std::unique_ptr<QTcpSocket>> trickling;
    for (int i = 0; i < 6; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, service->port());
        ASSERT_TRUE(waitUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }));
        socket->write(head("POST", StringShield::pathEvents().toLatin1(),
                           "X-Device-ID: dev\r\nContent-Type: application/json\r\nContent-Length: " +
                               QByteArray::number(size) + "\r\n") +
                      QByteArray(1024, ' '));
        trickling.push_back(std::move(socket));
    }
    // Those past their share are told to come back later.
    EXPECT_TRUE(waitUntil([&] {
        return std::any_of(trickling.begin(), trickling.end(),
                           [](const auto& socket) { return socket->peek(12).contains(" 503"); });
    }));
    const QJsonObject settings{{"notes", QString(int(size), QLatin1Char('x'))}};
    EXPECT_EQ(httpRequest("PUT", url(StringShield::pathSettings()),
                          QJsonDocument(QJsonObject{{"settings", settings}}).toJson(QJsonDocument::Compact),
                          {{"Authorization", "Bearer " + access.toLatin1()}})
                  .status,
              200);
}

}  // namespace
