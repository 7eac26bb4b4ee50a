#pragma once
// A local service in the calling process whose connection limits a test sets before it starts,
// with its log kept, and a client that sends exactly the bytes it is given: for the service's
// defences at the connection level, which the program's own clients never reach. Only for
// targets that link the service.
#include "VantroseService.h"

#include "Foundation/StringShield.h"
#include "support/ConsentBrowser.h"
#include "support/LocalService.h"
#include "support/TestEnvironment.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

struct Reply {
    int status = 0;
    QByteArray head;
    QByteArray body;
    QString detail() const { return QJsonDocument::fromJson(body).object().value("detail").toString(); }
};

// The whole replies in what a connection received (each carries its Content-Length).
inline QList<Reply> parseReplies(const QByteArray& bytes) {
    QList<Reply> out;
    qsizetype at = 0;
    for (;;) {
        const qsizetype end = bytes.indexOf("\r\n\r\n", at);
        if (end < 0) break;
        Reply reply;
        reply.head = bytes.mid(at, end - at);
        reply.status = reply.head.mid(9, 3).toInt();
        qsizetype length = 0;
        for (const QByteArray& line : reply.head.split('\n'))
            if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
        if (bytes.size() < end + 4 + length) break;
        reply.body = bytes.mid(end + 4, length);
        out << reply;
        at = end + 4 + length;
    }
    return out;
}

// A client that sends exactly the bytes it is given.
class RawClient {
public:
    explicit RawClient(quint16 port) { m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port); }
    bool connected() {
        return waitUntil([this] { return m_socket.state() == QAbstractSocket::ConnectedState; });
    }
    // Sent once connected when the connection is still being made.
    void send(const QByteArray& bytes) {
        m_socket.write(bytes);
        if (m_socket.state() == QAbstractSocket::ConnectedState) m_socket.flush();
    }
    QList<Reply> replies(int count, std::chrono::milliseconds timeout = kDefaultWait) {
        waitUntil(
            [&] {
                pump();
                return parseReplies(m_received).size() >= count;
            },
            timeout);
        return parseReplies(m_received);
    }
    std::optional<Reply> reply(std::chrono::milliseconds timeout = kDefaultWait) {
        const QList<Reply> all = replies(1, timeout);
        return all.isEmpty() ? std::nullopt : std::optional<Reply>(all.first());
    }
    // Whether the service closed the connection.
    bool closed(std::chrono::milliseconds timeout = kDefaultWait) {
        return waitUntil(
            [this] {
                pump();
                return m_socket.state() == QAbstractSocket::UnconnectedState;
            },
            timeout);
    }
    qint64 bytesToWrite() const { return m_socket.bytesToWrite(); }
    // Connected, or turned away: no longer waiting for the service to accept.
    bool settled() const {
        return m_socket.state() != QAbstractSocket::HostLookupState &&
               m_socket.state() != QAbstractSocket::ConnectingState;
    }

private:
    void pump() { m_received += m_socket.readAll(); }

    QTcpSocket m_socket;
    QByteArray m_received;
};

class ServiceGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dataDir.isValid());
        ServiceOptions options = localServiceOptions(dataDir.path());
        options.connections = limits;
        options.log = [this](const QString& line) {
            logLines << line;
            if (onLog) onLog(line);
        };
        service = startLocalService(options);
        ASSERT_NE(service, nullptr);
    }

    QString base() const { return service->baseUrl(); }
    QUrl url(const QString& path) const { return QUrl(base() + path); }
    QByteArray host() const { return "127.0.0.1:" + QByteArray::number(service->port()); }

    // A request's line and headers, with this service's Host unless `headers` names one.
    QByteArray head(const QByteArray& method, const QByteArray& target, const QByteArray& headers = {}) const {
        QByteArray out = method + ' ' + target + " HTTP/1.1\r\n";
        if (!headers.toLower().contains("host:")) out += "Host: " + host() + "\r\n";
        return out + headers + "\r\n";
    }

    // The consent page's address for a sign-in with `verifier`.
    QUrl consentPage(const QString& verifier) const { return localConsentPage(*service, verifier); }

    // An access token for the local account, the way a browser and the program get one.
    QString signIn() {
        const QString verifier = QString(48, QLatin1Char('v'));
        QString error;
        const QUrl callback = acceptConsent(consentPage(verifier), &error);
        EXPECT_TRUE(callback.isValid()) << error.toStdString();
        const HttpResult tokens =
            httpRequest("POST", url(StringShield::pathAuthToken()),
                        QJsonDocument(QJsonObject{{"code", QUrlQuery(callback).queryItemValue("code")},
                                                  {"code_verifier", verifier}})
                            .toJson());
        return tokens.json().value("tokens").toObject().value("access_token").toString();
    }

    ConnectionLimits limits;
    QTemporaryDir dataDir;
    std::unique_ptr<VantroseService> service;
    QStringList logLines;
    // Runs for each line as the service logs it, inside the service's own call.
    std::function<void(const QString& line)> onLog;
};
