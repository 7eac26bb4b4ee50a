// The local service's defences at the connection level: who may connect, which Host, how much a
// request may send, and what reaches the log. Raw sockets show what the program's own clients
// never send; how long a client may take is in ServiceSlowClientTest.
#include "Foundation/PeerCredentials.h"
#include "RouteLimits.h"

#include "Foundation/StringShield.h"
#include "support/GuardedService.h"
#include "support/TestEnvironment.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------- who may connect

// A local account made for one test and removed after it.
class SecondUser {
public:
    SecondUser() : m_name(QStringLiteral("vtguard%1").arg(::getpid() % 100000)) {
        QProcess add;
        add.start("useradd", {"-M", "-r", "-s", "/bin/bash", m_name});
        if (!add.waitForFinished(int(testDeadline(30s).count())) || add.exitStatus() != QProcess::NormalExit ||
            add.exitCode() != 0)
            m_problem = QString::fromLocal8Bit(add.readAllStandardError()).trimmed() + add.errorString();
    }
    ~SecondUser() {
        if (m_problem.isEmpty()) QProcess::execute("userdel", {m_name});
    }
    SecondUser(const SecondUser&) = delete;
    SecondUser& operator=(const SecondUser&) = delete;

    bool created() const { return m_problem.isEmpty(); }
    QString problem() const { return m_problem; }
    const QString& name() const { return m_name; }

private:
    QString m_name;
    QString m_problem;
};

// curl's whole reply (status line, headers, body) to one request, as `user` (empty: this
// process's own user). The event loop keeps running meanwhile: the service is in this process.
QByteArray curl(const QString& user, const QStringList& arguments) {
    QProcess process;
    QStringList command{"-s", "-i", "--max-time", "3"};
    command << arguments;
    if (user.isEmpty()) {
        process.start("curl", command);
    } else {
        process.start("runuser", QStringList{"-u", user, "--", "curl"} + command);
    }
    waitUntil([&] { return process.state() == QProcess::NotRunning; }, testDeadline(20s));
    return process.readAllStandardOutput();
}

int statusOf(const QByteArray& reply) { return reply.left(reply.indexOf('\n')).mid(9, 3).toInt(); }

TEST_F(ServiceGuardTest, AnotherLocalUserGetsNothingAndTheOwnerIsStillServed) {
    if (::geteuid() != 0) GTEST_SKIP() << "creating a second local user needs root";
    for (const char* tool : {"useradd", "userdel", "runuser", "curl"})
        if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << tool << " is not installed";
    const SecondUser other;
    if (!other.created()) GTEST_SKIP() << "cannot create a second local user: " << other.problem().toStdString();

    const QString token = signIn();
    ASSERT_FALSE(token.isEmpty());
    const QByteArray authorization = "Authorization: Bearer " + token.toLatin1();
    ASSERT_EQ(httpRequest("PUT", url("/settings"), R"({"settings":{"writingStyle":"formal"}})",
                          {{"Authorization", "Bearer " + token.toLatin1()}})
                  .status,
              200);
    QUrl ws(base() + StringShield::pathWSTranscribe());
    struct Case {
        const char* name;
        QStringList arguments;
    };
    const Case cases[] = {
        {"health", {base() + StringShield::pathHealth()}},
        {"consent page", {consentPage(QString(48, 'v')).toString(QUrl::FullyEncoded)}},
        {"settings read with the owner's token", {"-H", authorization, base() + "/settings"}},
        {"settings write with the owner's token",
         {"-X", "PUT", "-H", authorization, "-H", "Content-Type: application/json", "--data",
          R"({"settings":{"writingStyle":"casual"}})", base() + "/settings"}},
        {"code exchange",
         {"-H", "Content-Type: application/json", "--data", R"({"code":"x","code_verifier":"y"})",
          base() + StringShield::pathAuthToken()}},
        {"streaming WebSocket",
         {"-H", authorization, "-H", "Connection: Upgrade", "-H", "Upgrade: websocket", "-H",
          "Sec-WebSocket-Version: 13", "-H", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", ws.toString()}},
    };
    for (const Case& c : cases) {
        const QByteArray theirs = curl(other.name(), c.arguments);
        EXPECT_EQ(statusOf(theirs), 403) << c.name << ": " << theirs.left(300).toStdString();
        EXPECT_FALSE(theirs.contains("nonce")) << c.name;
        EXPECT_FALSE(theirs.contains("formal")) << c.name;
    }
    // The refused write changed nothing; each refusal is one line, without the request.
    const auto style = [&] {
        return httpRequest("GET", url("/settings"), {}, {{"Authorization", "Bearer " + token.toLatin1()}})
            .json()
            .value("settings")
            .toObject()
            .value("writingStyle");
    };
    EXPECT_EQ(style(), "formal");
    EXPECT_EQ(logLines.filter("refused a connection from another user").size(), qsizetype(std::size(cases)))
        << logLines.join('\n').toStdString();
    EXPECT_TRUE(logLines.filter("casual").isEmpty());

    // The same requests from the owner, with the same client, are answered.
    for (const Case& c : cases) {
        const int ours = statusOf(curl({}, c.arguments));
        EXPECT_NE(ours, 403) << c.name;
        EXPECT_NE(ours, 0) << c.name;
    }
    EXPECT_EQ(style(), "casual");
}

class RefusalLogTest : public ServiceGuardTest {
protected:
    RefusalLogTest() {
        limits.refusalLinesPerWindow = 3;
        // The knocks below (a fraction of a second on a quiet machine) all fall in one window,
        // which the case then waits out for the line that counts them: a wait's, as they are.
        limits.refusalLogWindow = testDeadline(3s);
    }
};

// Another user knocking again and again fills the log with a few lines only, and one more that
// counts the rest.
TEST_F(RefusalLogTest, RefusedConnectionsAreLoggedAFewAtATimeWithACountOfTheRest) {
    if (::geteuid() != 0) GTEST_SKIP() << "creating a second local user needs root";
    for (const char* tool : {"useradd", "userdel", "runuser", "curl"})
        if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << tool << " is not installed";
    const SecondUser other;
    if (!other.created()) GTEST_SKIP() << "cannot create a second local user: " << other.problem().toStdString();

    constexpr int knocks = 12;
    QProcess loop;
    loop.start("runuser", {"-u", other.name(), "--", "sh", "-c",
                           QStringLiteral("for i in $(seq %1); do curl -s -o /dev/null --max-time 3 %2; done")
                               .arg(knocks)
                               .arg(base() + StringShield::pathHealth())});
    ASSERT_TRUE(waitUntil([&] { return loop.state() == QProcess::NotRunning; }, testDeadline(60s)));
    const QString counted = QStringLiteral("refused %1 more connections from other users").arg(knocks - 3);
    ASSERT_TRUE(waitUntil([&] { return !logLines.filter(counted).isEmpty(); }, testDeadline(20s)))
        << logLines.join('\n').toStdString();
    EXPECT_EQ(logLines.filter("refused a connection from another user").size(), 3) << logLines.join('\n').toStdString();
    EXPECT_EQ(logLines.size(), 4) << logLines.join('\n').toStdString();
}

TEST(PeerCredentialsTest, TheKernelNamesTheOwnerOfALoopbackPeerWhileItIsOpen) {
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    ASSERT_TRUE(waitUntil([&] { return listener.hasPendingConnections(); }));
    std::unique_ptr<QTcpSocket> accepted(listener.nextPendingConnection());
    const int fd = int(accepted->socketDescriptor());

    using Lookup = std::optional<uid_t> (*)(int);
    const std::pair<const char*, Lookup> lookups[] = {{"netlink", &PeerCredentials::tcpPeerOwnerByNetlink},
                                                      {"/proc/net/tcp", &PeerCredentials::tcpPeerOwnerByProcTable},
                                                      {"either", &PeerCredentials::tcpPeerOwner}};
    for (const auto& [name, lookup] : lookups) EXPECT_EQ(lookup(fd), std::optional<uid_t>(::geteuid())) << name;

    // Once the peer has let go of its socket, nobody owns it any more.
    client.abort();
    ASSERT_TRUE(waitUntil(
        [&] { return !PeerCredentials::tcpPeerOwnerByNetlink(fd) && !PeerCredentials::tcpPeerOwnerByProcTable(fd); }));
}

// ---------------------------------------------------------------- which Host

TEST_F(ServiceGuardTest, OnlyItsOwnAddressAndPortAreAnsweredForAsHost) {
    const QByteArray port = QByteArray::number(service->port());
    const QByteArray page = consentPage(QString(48, 'v')).toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    const QByteArray upgrade =
        "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    const QByteArray events = StringShield::pathEvents().toLatin1();
    struct Case {
        const char* name;
        QByteArray request;
        int status;
    };
    const Case cases[] = {
        {"own address", head("GET", page), 200},
        {"own name, any case", head("GET", "/health", "Host: LocalHost:" + port + "\r\n"), 200},
        {"rebound name: consent page", head("GET", page, "Host: attacker.example:" + port + "\r\n"), 421},
        {"rebound name: events",
         head("POST", events, "Host: attacker.example:" + port + "\r\nX-Device-ID: d\r\nContent-Length: 2\r\n") + "{}",
         421},
        {"rebound name: WebSocket",
         head("GET", StringShield::pathWSTranscribe().toLatin1(), "Host: attacker.example:" + port + "\r\n" + upgrade),
         421},
        {"another port", head("GET", "/health", "Host: 127.0.0.1:" + QByteArray::number(service->port() + 1) + "\r\n"),
         421},
        {"no port", head("GET", "/health", "Host: 127.0.0.1\r\n"), 421},
        {"no Host", "GET /health HTTP/1.0\r\n\r\n", 400},
        {"two Hosts", head("GET", "/health", "Host: " + host() + "\r\nHost: attacker.example\r\n"), 400},
    };
    for (const Case& c : cases) {
        RawClient client(service->port());
        ASSERT_TRUE(client.connected()) << c.name;
        client.send(c.request);
        const std::optional<Reply> reply = client.reply();
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->status, c.status) << c.name << ": " << reply->body.toStdString();
        if (c.status != 200) {
            EXPECT_FALSE(reply->body.contains("nonce")) << c.name;
            EXPECT_TRUE(client.closed()) << c.name;
        }
    }
    EXPECT_EQ(service->store().eventCount(), 0);
}

// ---------------------------------------------------------------- how much

TEST_F(ServiceGuardTest, OversizeRequestsAreRefusedBeforeTheirBodyIsRead) {
    const QByteArray bearer = "Authorization: Bearer " + signIn().toLatin1() + "\r\n";
    const QByteArray transcribe = StringShield::pathTranscribe().toLatin1();
    const QByteArray length = "Content-Length: ";
    struct Case {
        const char* name;
        QByteArray request;  // line and headers only: the body is never sent
        int status;
        QString detail;
    };
    const Case cases[] = {
        {"a recording past ten minutes",
         head("POST", transcribe, bearer + length + QByteArray::number(RouteLimits::kTranscribeBody + 1) + "\r\n"), 413,
         "audio is longer than ten minutes"},
        {"a recording without a bearer", head("POST", transcribe, length + "1000\r\n"), 401, "Not authenticated"},
        {"an analytics batch past its cap",
         head("POST", StringShield::pathEvents().toLatin1(),
              "X-Device-ID: d\r\n" + length + QByteArray::number(RouteLimits::kJsonBody + 1) + "\r\n"),
         413, "request body too large"},
        {"a consent form past its cap",
         head("POST", RouteLimits::authorizePath().toLatin1(),
              length + QByteArray::number(RouteLimits::kConsentForm + 1) + "\r\n"),
         413, "request body too large"},
        {"a body on GET /health", head("GET", "/health", length + "10\r\n"), 413, "request body too large"},
        {"a body on an unknown route", head("POST", "/nowhere", length + "10\r\n"), 413, "request body too large"},
        {"a Content-Length past any number",
         head("POST", "/auth/refresh", length + "99999999999999999999\r\n"),
         400,
         {}},
        {"a header name the HTTP parser drops every header for",
         head("GET", StringShield::pathWSTranscribe().toLatin1(),
              "Connection: Upgrade\r\nUpgrade: websocket\r\nSec)WebSocket-Version: 13\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"),
         400, "malformed request header"},
        {"Content-Length and chunked together",
         head("POST", "/auth/refresh", length + "10\r\nTransfer-Encoding: chunked\r\n"),
         400,
         {}},
        {"a header block past its cap", head("GET", "/health", "X-Filler: " + QByteArray(20 * 1024, 'a') + "\r\n"), 431,
         "request headers too large"},
        {"a request line past its cap", head("GET", "/health?" + QByteArray(9 * 1024, 'a')), 414,
         "request line too long"},
    };
    for (const Case& c : cases) {
        RawClient client(service->port());
        ASSERT_TRUE(client.connected()) << c.name;
        client.send(c.request);
        const std::optional<Reply> reply = client.reply();
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->status, c.status) << c.name << ": " << reply->body.toStdString();
        if (!c.detail.isEmpty()) {
            EXPECT_EQ(reply->detail(), c.detail) << c.name;
        }
        EXPECT_TRUE(client.closed()) << c.name;
    }

    // Headers that never end and a chunked body that never ends are both cut off at their cap.
    const auto endless = [&](const QByteArray& start, const QByteArray& piece, int expected) {
        RawClient client(service->port());
        ASSERT_TRUE(client.connected());
        client.send(start);
        qint64 sent = start.size();
        std::optional<Reply> reply;
        while (!reply && sent < 64 * 1024 * 1024) {
            client.send(piece);
            sent += piece.size();
            waitUntil([&] { return client.bytesToWrite() < 1024 * 1024; });
            reply = client.reply(1ms);
        }
        ASSERT_TRUE(reply) << start.toStdString();
        EXPECT_EQ(reply->status, expected) << start.toStdString();
        EXPECT_TRUE(client.closed());
    };
    endless("GET /health HTTP/1.1\r\nHost: " + host() + "\r\nX-Filler: ", QByteArray(64 * 1024, 'a'), 431);
    QByteArray chunk = QByteArray::number(64 * 1024, 16) + "\r\n" + QByteArray(64 * 1024, '{') + "\r\n";
    endless(head("POST", StringShield::pathEvents().toLatin1(), "X-Device-ID: d\r\nTransfer-Encoding: chunked\r\n"),
            chunk, 413);

    // A ten-minute recording still goes in whole: the route itself reads it (and finds no audio).
    const QByteArray recording =
        R"({"audio":")" + QByteArray(RouteLimits::kTranscribeBody - 1024 * 1024, '*') + R"("})";
    const HttpResult whole = httpRequest("POST", url(StringShield::pathTranscribe()), recording,
                                         {{"Authorization", bearer.mid(15).trimmed()}});
    EXPECT_EQ(whole.status, 422) << whole.body.toStdString();
    EXPECT_EQ(whole.json().value("detail"), "audio is not Base64");

    // Requests within their caps, chunked or pipelined on one connection, are answered in turn.
    RawClient client(service->port());
    ASSERT_TRUE(client.connected());
    client.send(head("GET", "/health") + head("POST", "/auth/refresh", "Transfer-Encoding: chunked\r\n") +
                "5\r\n{\"a\":\r\n2;x=y\r\n1}\r\n0\r\n\r\n" + head("GET", "/health"));
    const QList<Reply> replies = client.replies(3);
    ASSERT_EQ(replies.size(), 3);
    EXPECT_EQ(replies[0].status, 200);
    EXPECT_EQ(replies[1].status, 400);  // the route's own answer: no refresh token in {"a":1}
    EXPECT_EQ(replies[1].detail(), "refresh_token is required");
    EXPECT_EQ(replies[2].status, 200);
}

// Uploads held open together share one memory budget: past it a request is told to come back
// (503 with Retry-After) before its body is read, whatever connection it comes on; the budget
// comes back as each upload is answered or dropped.
class UploadBudgetTest : public ServiceGuardTest {
protected:
    UploadBudgetTest() { limits.bodyMemoryBudget = kUpload * 5 / 2; }
    static constexpr qint64 kUpload = qint64{1} << 20;
};

TEST_F(UploadBudgetTest, UploadsPastTheSharedBudgetAreToldToComeBackLater) {
    const QByteArray bearer = "Authorization: Bearer " + signIn().toLatin1() + "\r\n";
    const QByteArray body = R"({"audio":")" + QByteArray(kUpload - 12, '*') + R"("})";
    ASSERT_EQ(body.size(), kUpload);
    const auto upload = [&](const QByteArray& framing) {
        return head("POST", StringShield::pathTranscribe().toLatin1(), bearer + framing);
    };
    const QByteArray sized = "Content-Length: " + QByteArray::number(kUpload) + "\r\n";

    // Two uploads under way, each with half its body sent, fit.
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(std::make_unique<RawClient>(service->port()));
        ASSERT_TRUE(held.back()->connected());
        held.back()->send(upload(sized) + body.left(kUpload / 2));
    }
    ASSERT_TRUE(waitUntil([&] { return service->connections()->bodyBytesHeld() == 2 * kUpload; }));

    // A third, sized or chunked, does not.
    const QByteArray chunk = QByteArray::number(kUpload, 16) + "\r\n" + body + "\r\n0\r\n\r\n";
    for (const QByteArray& request : {upload(sized) + body, upload("Transfer-Encoding: chunked\r\n") + chunk}) {
        RawClient third(service->port());
        ASSERT_TRUE(third.connected());
        third.send(request);
        const std::optional<Reply> reply = third.reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 503);
        EXPECT_EQ(reply->detail(), "too many uploads in progress; try again shortly");
        EXPECT_TRUE(reply->head.contains("\r\nRetry-After: 5")) << reply->head.toStdString();
        EXPECT_TRUE(third.closed());
    }
    EXPECT_EQ(service->connections()->bodyBytesHeld(), 2 * kUpload);

    // One upload finishes (and is answered), the other is dropped half-way: the budget is whole
    // again, and the next upload goes in.
    held[0]->send(body.mid(kUpload / 2));
    const std::optional<Reply> answered = held[0]->reply(testDeadline(30s));
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 422);
    held[1].reset();
    ASSERT_TRUE(waitUntil([&] { return service->connections()->bodyBytesHeld() == 0; }));
    RawClient next(service->port());
    ASSERT_TRUE(next.connected());
    next.send(upload(sized) + body);
    const std::optional<Reply> reply = next.reply(testDeadline(30s));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 422);
    EXPECT_EQ(reply->detail(), "audio is not Base64");
    EXPECT_TRUE(waitUntil([&] { return service->connections()->bodyBytesHeld() == 0; }));
}

// A refused upload still on its way (a busy machine, a slow link) gets its refusal: what it sends
// is dropped for as long as it keeps coming, not cut off with a reset a fixed time after the
// refusal, which can reach the client before the reply. The client here reads nothing until it
// has sent its whole body, for longer than the quiet time that ends a drain.
TEST_F(ServiceGuardTest, ARefusedUploadStillArrivingGetsItsRefusal) {
    const QByteArray request =
        head("POST", StringShield::pathEvents().toLatin1(),
             "X-Device-ID: d\r\nContent-Length: " + QByteArray::number(RouteLimits::kJsonBody + 1) + "\r\n");
    const quint16 port = service->port();
    const auto pace = limits.lingerDeadline / 10;
    std::atomic<bool> done = false;
    bool sentAll = false;
    QByteArray received;
    std::thread client([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            sentAll = ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size();
            const QByteArray piece(4096, 'x');
            for (int i = 0; i < 15 && sentAll; ++i) {
                std::this_thread::sleep_for(pace);  // the upload's own pace
                sentAll = ::send(fd, piece.constData(), size_t(piece.size()), MSG_NOSIGNAL) == piece.size();
            }
            ::shutdown(fd, SHUT_WR);
            char buffer[4096];
            for (ssize_t n = 0; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, int(n));
        }
        ::close(fd);
        done = true;
    });
    const bool finished = waitUntil([&] { return done.load(); }, testDeadline(60s));
    client.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(sentAll);
    EXPECT_TRUE(received.startsWith("HTTP/1.1 413")) << received.left(200).toStdString();
}

// ---------------------------------------------------------------- what is logged

TEST_F(ServiceGuardTest, TheLogNamesOnlyKnownRoutes) {
    const QByteArray forged = "/x%0D%0Avantrose-service:%20/settings%20200%1B[2J";
    const QByteArray requests[] = {
        head("GET", forged),
        head("GET", "/\x1b[31mred"),
        head("GET", "/" + QByteArray(7 * 1024, 'p')),
        head("GET", "/" + QByteArray(64 * 1024, 'p')),
        head("GET", forged,
             "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"),
    };
    for (const QByteArray& request : requests) {
        RawClient client(service->port());
        ASSERT_TRUE(client.connected());
        client.send(request);
        const std::optional<Reply> reply = client.reply();
        ASSERT_TRUE(reply);
        EXPECT_GE(reply->status, 400);
    }
    ASSERT_EQ(logLines.size(), qsizetype(std::size(requests))) << logLines.join('\n').toStdString();
    static const QRegularExpression shape(R"(^vantrose-service: unknown route \d{3}$)");
    for (const QString& line : logLines) EXPECT_TRUE(shape.match(line).hasMatch()) << line.toStdString();
}

// ---------------------------------------------------------------- consent pages

TEST_F(ServiceGuardTest, ABurstOfConsentPagesPushesOutOnlyTheOldest) {
    const auto nonceOf = [](const QByteArray& page) {
        return QRegularExpression(R"re(name="nonce" value="([^"]+)")re").match(QString::fromUtf8(page)).captured(1);
    };
    QStringList nonces;
    for (int i = 0; i < 65; ++i) {
        const HttpResult page = httpRequest("GET", consentPage(QString(48, 'v')));
        ASSERT_EQ(page.status, 200);
        nonces << nonceOf(page.body);
    }
    const auto consent = [&](const QString& nonce) {
        return httpRequest("POST", url(RouteLimits::authorizePath()), "nonce=" + nonce.toLatin1(),
                           {{"Content-Type", "application/x-www-form-urlencoded"}})
            .status;
    };
    EXPECT_EQ(consent(nonces[1]), 302);  // loaded before the last 63 and still pending
    EXPECT_EQ(consent(nonces[64]), 302);
    EXPECT_EQ(consent(nonces[0]), 400);  // the oldest made room
}

// Another site's page loads the consent page many times over (as a link, a frame, an image, a
// script): none of those loads makes a consent entry, so the page the user opened from the
// program keeps its own until it is used.
TEST_F(ServiceGuardTest, LoadsFromAnotherSiteNeitherMakeNorPushOutConsentEntries) {
    const auto nonceOf = [](const QByteArray& page) {
        return QRegularExpression(R"re(name="nonce" value="([^"]+)")re").match(QString::fromUtf8(page)).captured(1);
    };
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    const HttpResult own = httpRequest("GET", consentPage(QString(48, 'v')), {},
                                       Headers{{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Dest", "document"}});
    ASSERT_EQ(own.status, 200);
    const QString nonce = nonceOf(own.body);
    ASSERT_FALSE(nonce.isEmpty());

    const struct {
        const char* name;
        Headers headers;
    } loads[] = {
        {"a link on another site", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", "document"}}},
        {"a frame on another site", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", "iframe"}}},
        {"an image", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", "image"}}},
        {"a script, site unnamed", {{"Sec-Fetch-Dest", "script"}}},
        {"a same-site frame", {{"Sec-Fetch-Site", "same-site"}, {"Sec-Fetch-Dest", "iframe"}}},
        {"a fetch", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", "empty"}}},
    };
    for (const auto& load : loads) {
        for (int i = 0; i < 20; ++i) {
            const HttpResult page = httpRequest("GET", consentPage(QString(48, 'v')), {}, load.headers);
            ASSERT_EQ(page.status, 403) << load.name;
            ASSERT_TRUE(nonceOf(page.body).isEmpty()) << load.name;
        }
    }
    const HttpResult used = httpRequest("POST", url(RouteLimits::authorizePath()), "nonce=" + nonce.toLatin1(),
                                        {{"Content-Type", "application/x-www-form-urlencoded"}});
    EXPECT_EQ(used.status, 302) << used.body.toStdString();
}

}  // namespace
