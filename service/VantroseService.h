#pragma once

#include "ConnectionGuard.h"
#include "ServiceStore.h"
#include "SpeechService.h"
#include "TokenSigner.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include "Foundation/Clock.h"

#include <functional>
#include <memory>
#include <variant>
#include <vector>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponse;

struct ServiceOptions {
    QString dataDir;  // database and token secret
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 8787;  // 0: any free port
    QString clientId;     // the program's sign-in client id
    QString urlScheme;    // the program's callback scheme ("vantrose")
    QString login;        // the local account's login name
    QString displayName;
    std::chrono::seconds accessTokenLifetime = std::chrono::hours(1);
    SpeechServiceOptions speech;
    ConnectionLimits connections;
    // Where the service's log lines go (standard error when empty). A line never holds a
    // request's content: routes, statuses and the service's own events only.
    std::function<void(const QString& line)> log;
};

// The local Vantrose service: every endpoint the program talks to, on the loopback address.
// Account (a consent page for the local login, PKCE code exchange, refresh with rotation,
// sign-out), each account's settings copy, analytics events, health, and the speech routes.
// It serves only the user who runs it; every connection passes the GuardedTcpServer first.
class VantroseService : public QObject {
    Q_OBJECT
public:
    // One route: what the connection guard lets through to it, and the member that answers it.
    struct Route {
        using AccountHandler = QHttpServerResponse (VantroseService::*)(const QHttpServerRequest&);
        struct WebSocketClaim {};  // the streaming route: the upgrade goes to the speech side
        RouteLimit limit;
        std::variant<AccountHandler, SpeechService::Handler, WebSocketClaim> handler;
    };
    // Every route the service answers, each written once: the guard's limits and the HTTP
    // server's routes both come from here. A request for anything else may carry no body.
    static std::vector<Route> routes();

    // Throws PrivateFiles::UnsafeData when the data folder or a file in it is not safe to use
    // (another user's, open to others, a link), std::runtime_error when the folder, database or
    // secret cannot be set up.
    explicit VantroseService(ServiceOptions options, QObject* parent = nullptr);
    ~VantroseService() override;

    // Starts listening; the port, or 0 when it cannot.
    quint16 listen();
    quint16 port() const { return m_port; }
    QString baseUrl() const;

    // The account of a valid, live access token in an "Authorization" header value; throws
    // SQLite::Exception when the database fails the check.
    std::optional<QString> accountForBearer(const QByteArray& authorization);
    // The same check with the database's failure as its answer.
    ServiceReplies::CheckedBearer checkBearer(const QByteArray& authorization);

    ServiceStore& store() { return *m_store; }
    SpeechService& speech() { return *m_speech; }
    // The listening socket and its connections; null before listen().
    const GuardedTcpServer* connections() const { return m_listener; }

private:
    struct PendingConsent {
        QString challenge;
        QString clientId;
        QString redirectUri;
        QString state;
        Clock::TimePoint createdAt;
        quint64 order = 0;  // when full, the oldest page gives way
    };

    static std::vector<RouteLimit> routeLimits();
    void registerRoutes();
    // Whether a request for the consent page or its form comes from the user's own visit: no
    // prefetch, and nothing that names another site as where it comes from.
    bool fromOwnPages(const QHttpServerRequest& request) const;
    QHttpServerResponse authorizePage(const QHttpServerRequest& request);
    QHttpServerResponse consent(const QHttpServerRequest& request);
    QHttpServerResponse callback(const QHttpServerRequest& request);
    QHttpServerResponse exchange(const QHttpServerRequest& request);
    QHttpServerResponse refresh(const QHttpServerRequest& request);
    QHttpServerResponse logout(const QHttpServerRequest& request);
    QHttpServerResponse getSettings(const QHttpServerRequest& request);
    QHttpServerResponse putSettings(const QHttpServerRequest& request);
    QHttpServerResponse events(const QHttpServerRequest& request);
    QHttpServerResponse health(const QHttpServerRequest& request);

    // The route's answer, or an error reply when the database fails it: 507 when the disk is
    // full, 503 with Retry-After while another process holds the database, 500 otherwise.
    QHttpServerResponse answerOrStorageFault(const QString& path, const std::function<QHttpServerResponse()>& answer);
    QJsonObject userObject(const QString& accountId);
    QJsonObject issueTokens(const ServiceStore::Session& session, const QString& refreshToken);
    void logRequest(const QString& route, int status) const;
    void log(const QString& line) const;

    ServiceOptions m_options;
    std::unique_ptr<ServiceStore> m_store;
    std::unique_ptr<TokenSigner> m_signer;
    std::unique_ptr<QHttpServer> m_server;
    std::unique_ptr<SpeechService> m_speech;
    QHash<QString, PendingConsent> m_pending;  // consent page nonce -> the request it answers
    quint64 m_consentsShown = 0;
    GuardedTcpServer* m_listener = nullptr;  // owned by m_server
    QStringList m_knownRoutes;               // the only routes a log line names
    quint16 m_port = 0;
};
