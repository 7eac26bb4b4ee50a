#pragma once

#include "RouteLimits.h"
#include "ServiceReplies.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class ConnectionGuard;

// How much the service lets one connection send, for how long, and how many may be open.
struct ConnectionLimits {
    int maxConnections = 128;                         // lowered to fit the descriptor limit
    qsizetype maxRequestLine = qsizetype{8} * 1024;   // method, target and version (414 past it)
    qsizetype maxHeaderBlock = qsizetype{16} * 1024;  // request line and every header line (431 past it)
    int maxHeaderFields = 100;
    // A request's headers must all arrive this soon after its first byte (408 after it).
    std::chrono::milliseconds headerDeadline{5000};
    // A body may pause this long between bytes (408 after it).
    std::chrono::milliseconds bodyIdleDeadline{10000};
    // A body must be whole this soon after its headers, however steadily it trickles (408 after it).
    std::chrono::milliseconds bodyDeadline{120000};
    // Bytes of request bodies all connections together may have in progress: each body's size is
    // set aside from its headers on (a chunked one chunk by chunk) until its reply is written. A
    // request past it is answered 503 with Retry-After. One ten-minute recording (27 MiB) and a
    // second one in progress fit.
    qint64 bodyMemoryBudget = qint64{64} * 1024 * 1024;
    std::chrono::seconds retryAfter{5};  // what a request refused for the budget is told
    // Bodies sent without a live sign-in take at most this fraction (1/n) of the budget.
    int anonymousBudgetShare = 4;
    // Refused connections of other users: so many lines in each window, then one line with the
    // count of the rest.
    int refusalLinesPerWindow = 10;
    std::chrono::milliseconds refusalLogWindow = std::chrono::minutes(1);
    // Replies waiting to be written to one connection, and requests read ahead of their replies:
    // a client that sends requests and reads no replies is let go past either.
    qint64 maxQueuedReplyBytes = qint64{4} << 20;
    int maxRequestsAhead = 64;
    // A connection with no request under way and no reply owed is closed after this long.
    std::chrono::milliseconds idleDeadline{15000};
    // After a refusal, what the client still sends is read and dropped, so the refusal reaches it
    // before the connection closes: until it is silent this long, and at most lingerLongest (an
    // upload refused from its headers may still be on its way for a while on a busy machine).
    std::chrono::milliseconds lingerDeadline{5000};
    std::chrono::milliseconds lingerLongest{60000};
};

// The service's listening socket, handed to the HTTP server with bind(). The HTTP server reads
// each request whole, with no limit, before any route sees it; this server stands in front of
// that parser on every connection:
// - a connection from a socket another user (or an unknown user) owns is answered 403 and
//   closed before any byte is parsed;
// - each request's request line and headers are read first and checked: their size, the Host
//   (this address and port only), the framing, and the body size the route allows. The parser
//   sees a request only once its headers passed; a body past the cap is refused while it
//   arrives;
// - deadlines for the headers, for a pausing body, for a whole body and for an idle connection,
//   and a cap on open connections (one whose replies lie unread, else the least recently active
//   idle one, else unfinished one, makes room for a new one; while full, new connections are
//   taken a few milliseconds apart, so the requests of those just taken are read first);
// - one memory budget for the bodies of every connection together; the memory goes back to the
//   system once the bodies in progress are answered;
// - refused connections of other users are logged, a few a minute, with a count of the rest;
// - after a WebSocket upgrade the connection is the WebSocket's, and the guard steps aside.
// A refused request is answered with a JSON {"detail"} and the connection closed.
class GuardedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    struct Hooks {
        // Whether an "Authorization" header value names a live session, or the database's
        // fault when it could not tell (the request is refused with it).
        std::function<ServiceReplies::CheckedBearer(const QByteArray& authorization)> checkBearer;
        // A refused request: its route from the table, or "unknown route", and the status.
        std::function<void(const QString& route, int status)> logRequest;
        // One line for the service's log.
        std::function<void(const QString& line)> log;
    };

    GuardedTcpServer(std::vector<RouteLimit> routes, ConnectionLimits limits, Hooks hooks, QObject* parent = nullptr);
    ~GuardedTcpServer() override;

    // Listens; requests must then name this address and the port listened on as their Host.
    bool listenOn(const QHostAddress& address, quint16 port);

    int openConnections() const { return int(m_connections.size()); }
    // Bytes of request bodies set aside against the memory budget.
    qint64 bodyBytesHeld() const { return m_bodyBytesHeld; }
    int maxConnections() const { return m_maxConnections; }

    // The route a request line names, or nullptr for one the service does not answer.
    const RouteLimit* route(const QByteArray& method, const QString& path) const;
    bool hostAllowed(const QByteArray& host) const;
    const ConnectionLimits& limits() const { return m_limits; }
    const Hooks& hooks() const { return m_hooks; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    friend class ConnectionGuard;

    // Answers `reply` on a connection the HTTP server never sees, and closes it.
    void refuseConnection(qintptr descriptor, const QByteArray& reply);
    bool makeRoom();
    void forget(ConnectionGuard* guard);
    // Sets `bytes` aside against the bodies' budget; false when they do not fit.
    bool holdBody(qint64 bytes, bool anonymous);
    void releaseBody(qint64 bytes, bool anonymous);
    // One line for a refused connection of another user, a few in each window of the limits; the
    // lines left out are counted in one line at the end of the window.
    void logRefusal(const QString& line);

    std::vector<RouteLimit> m_routes;
    ConnectionLimits m_limits;
    Hooks m_hooks;
    int m_maxConnections = 0;
    QList<QByteArray> m_allowedHosts;
    std::vector<ConnectionGuard*> m_connections;
    int m_refusing = 0;  // refused connections still being closed
    qint64 m_bodyBytesHeld = 0;
    qint64 m_anonymousBytesHeld = 0;  // of that, for bodies sent without a live sign-in
    qint64 m_bodyBytesPeak = 0;       // since the budget was last empty
    std::optional<std::chrono::steady_clock::time_point> m_refusalWindowStart;
    int m_refusalLines = 0;      // logged in the current window
    int m_refusalsUnlogged = 0;  // left out since the last line
};
