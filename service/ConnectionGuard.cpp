#include "ConnectionGuard.h"

#include "Foundation/PeerCredentials.h"
#include "LingeringClose.h"
#include "ReplyCounter.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <deque>
#include <string_view>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRefusing = 32;                  // refused connections being closed at once
constexpr int kDescriptorReserve = 64;            // database, models, log, listening socket
constexpr qint64 kChunkLineMax = 256;             // a chunk-size line with its extensions
constexpr qint64 kChunkFramingAllowance = 16384;  // chunk framing past twice the body cap
constexpr std::chrono::milliseconds kAcceptRetry{250};
constexpr std::chrono::milliseconds kAcceptPauseWhenFull{10};
constexpr std::chrono::milliseconds kRepliesUnreadAfter{1000};  // output the system took none of: unread
// Once the bodies in progress are answered, memory they took past this is handed back.
constexpr qint64 kTrimAfter = qint64{1} * 1024 * 1024;

const QString kUnknownRoute = QStringLiteral("unknown route");

const QByteArray kForbidden =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 50\r\n"
    "Connection: close\r\n\r\nThis service serves only the user who started it.\n";

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    default: return "Error";
    }
}

// The reply to a refused request, in the service's error form, on a connection that then closes.
// `headers`: more header lines, each ending in CRLF.
QByteArray refusal(int status, const QString& detail, const QByteArray& headers = {}) {
    const QByteArray body = QJsonDocument(QJsonObject{{"detail", detail}}).toJson(QJsonDocument::Compact);
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" +
           headers + "Connection: close\r\n\r\n" + body;
}

bool isBlank(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t' || c == '\v'; }

bool isHex(const QByteArray& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// A header name as the HTTP parser accepts it (RFC 9110 token); one it does not makes it drop
// every header of the request, which would leave the guard and the parser disagreeing.
bool isToken(const QByteArray& text) {
    static constexpr std::string_view other = "!#$%&'*+-.^_`|~";
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || other.find(c) != std::string_view::npos;
    });
}

bool isDigits(const QByteArray& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "METHOD SP target SP HTTP/1.x" with single spaces; the path the server routes by.
bool parseRequestLine(QByteArray line, QByteArray* method, QByteArray* target, QString* path) {
    if (line.endsWith('\r')) line.chop(1);
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || parts[0].isEmpty() || !parts[1].startsWith('/')) return false;
    if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0") return false;
    *method = parts[0];
    *target = parts[1];
    *path = QUrl::fromEncoded(parts[1]).path();
    return true;
}

// A connection's socket; its guard sees what the service writes.
class GuardedSocket : public QTcpSocket {
public:
    using QTcpSocket::QTcpSocket;
    QPointer<ConnectionGuard> guard;

protected:
    qint64 writeData(const char* data, qint64 size) override;
};

}  // namespace

// One connection's guard: it reads each request's line and headers before the HTTP server's
// parser does, follows the body's framing, and keeps the deadlines. Its socket owns it.
class ConnectionGuard : public QObject {
public:
    // From `upgrading` on, the guard reads nothing more of the connection.
    enum class Phase { idle, head, body, chunked, upgrading, upgraded, closing };

    ConnectionGuard(GuardedTcpServer* server, GuardedSocket* socket)
        : QObject(socket),
          m_server(server),
          m_socket(socket),
          m_lastActivity(Clock::now()) {
        socket->guard = this;
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &ConnectionGuard::timedOut);
        m_bodyTimer.setSingleShot(true);
        connect(&m_bodyTimer, &QTimer::timeout, this, [this] {
            if (m_phase == Phase::body || m_phase == Phase::chunked)
                refuse(408, QStringLiteral("the request body took too long"));
        });
        // Connected before the HTTP server takes the socket, so this runs before its parser.
        connect(socket, &QIODevice::readyRead, this, &ConnectionGuard::beforeParser);
        connect(socket, &QIODevice::bytesWritten, this, [this] { m_outputMovedAt = Clock::now(); });
        connect(socket, &QAbstractSocket::disconnected, this, [this] {
            m_timer.stop();
            detach();
        });
        applyReadLimit();
        m_timer.start(limits().idleDeadline);
    }
    ~ConnectionGuard() override { detach(); }
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    // Runs after the HTTP server's parser on each arrival, once the server took the socket.
    void followParser() { connect(m_socket, &QIODevice::readyRead, this, &ConnectionGuard::afterParser); }

    // The server is going away, or the connection: nothing to tell it any more, and nothing of
    // the budget held for this connection's bodies.
    void detach() {
        if (m_server) {
            m_server->releaseBody(m_bodyHeld, m_bodyAnonymous);
            for (const HeldBody& held : m_bodiesAwaitingReply) m_server->releaseBody(held.bytes, held.anonymous);
            m_server->forget(this);
        }
        m_bodyHeld = 0;
        m_bodiesAwaitingReply.clear();
        m_server = nullptr;
    }

    // Lower goes first when room is needed; nothing when the connection must stay (a reply is
    // owed or on its way, or it is a WebSocket). A client that leaves its replies unread (not
    // moving for a while: a reply just written waits for the event loop) goes before one
    // between requests, and that one before a request under way. A connection that has not
    // sent its first byte yet counts as a request under way: a request on a new connection is
    // on its way, and is not pushed out by a crowd of half-sent ones that keeps coming back.
    std::optional<int> evictionRank() const {
        switch (m_phase) {
        case Phase::closing: return 0;
        case Phase::idle:
            if (repliesOwed()) return std::nullopt;
            if (m_socket->bytesToWrite() > 0)
                return Clock::now() - m_outputMovedAt < kRepliesUnreadAfter ? std::nullopt : std::optional(1);
            return m_requestsDone > 0 ? 2 : 3;
        case Phase::head:
        case Phase::body:
        case Phase::chunked: return 3;
        case Phase::upgrading:
        case Phase::upgraded: return std::nullopt;
        }
        return std::nullopt;
    }
    Clock::time_point lastActivity() const { return m_lastActivity; }
    bool lettingGo() const { return m_lettingGo; }

    void evict() {
        detach();
        m_timer.stop();
        m_socket->abort();
    }

    void outgoing(const char* data, qint64 size) {
        if (m_phase == Phase::upgraded || m_phase == Phase::closing) return;
        if (m_socket->bytesToWrite() + size > limits().maxQueuedReplyBytes) letGo("its replies are not read");
        if (m_socket->bytesToWrite() == 0) m_outputMovedAt = Clock::now();
        const int finished = m_replies.feed(data, size);
        if (finished == 0) return;
        m_repliesDone += finished;
        // A body's memory is taken until its reply is written (the routes hold it while they work).
        for (int i = 0; i < finished && !m_bodiesAwaitingReply.empty(); ++i) {
            if (m_server)
                m_server->releaseBody(m_bodiesAwaitingReply.front().bytes, m_bodiesAwaitingReply.front().anonymous);
            m_bodiesAwaitingReply.pop_front();
        }
        if (m_phase == Phase::upgrading) {
            if (m_replies.lastStatus() == 101) {
                m_phase = Phase::upgraded;  // the WebSocket's from here on
                m_timer.stop();
                detach();
            } else {
                m_timer.start(std::chrono::milliseconds(0));  // not upgraded after all: the reply, then close
            }
            return;
        }
        if (m_phase == Phase::idle && !repliesOwed()) m_timer.start(limits().idleDeadline);
    }

private:
    enum class Chunk { size, data, dataEnd, lastEnd };

    const ConnectionLimits& limits() const { return m_limits; }
    bool repliesOwed() const { return m_requestsDone > m_repliesDone; }
    qsizetype bodyCap() const { return m_route ? m_route->maxBody : 0; }

    void beforeParser() {
        if (m_phase >= Phase::upgrading || !m_socket->isOpen()) return;
        // Whatever the parser left unread last time was seen then; only what follows is new.
        const qint64 available = m_socket->bytesAvailable();
        if (available <= m_seenUnread) return;
        const QByteArray unread = m_socket->peek(available);
        m_lastActivity = Clock::now();
        inspect(unread.constData() + m_seenUnread, unread.size() - m_seenUnread);
        m_seenUnread = unread.size();
    }

    void afterParser() {
        if (m_phase >= Phase::upgrading || !m_socket->isOpen()) return;
        m_seenUnread = m_socket->bytesAvailable();
        applyReadLimit();
    }

    // The socket holds the request under way (the parser keeps what it read of it until the
    // request is whole) and whatever follows it: no more than the request may still bring,
    // and room for the next request's headers.
    void applyReadLimit() {
        const qint64 next = limits().maxHeaderBlock + 1;
        qint64 held = m_blank + next;
        if (m_phase == Phase::body) held = m_blank + m_requestBytes + m_bodyLeft + next;
        if (m_phase == Phase::chunked) held = m_blank + m_requestBytes + chunkAllowance() - m_framed + next;
        m_socket->setReadBufferSize(held);
    }

    qint64 chunkAllowance() const { return 2 * qint64(bodyCap()) + kChunkFramingAllowance; }

    void inspect(const char* data, qint64 size) {
        qint64 at = 0;
        while (at < size) {
            switch (m_phase) {
            case Phase::upgrading:
            case Phase::upgraded:
            case Phase::closing: return;
            case Phase::idle:
                if (isBlank(data[at])) {
                    // Blank lines before a request are skipped by the parser, and kept with it.
                    ++at;
                    if (++m_blank > limits().maxHeaderBlock) {
                        refuse(400, QStringLiteral("malformed request"));
                        return;
                    }
                    continue;
                }
                m_phase = Phase::head;
                m_timer.start(limits().headerDeadline);
                break;
            case Phase::head: at += readHead(data + at, size - at); break;
            case Phase::body: {
                const qint64 n = std::min(size - at, m_bodyLeft);
                at += n;
                m_bodyLeft -= n;
                m_requestBytes += n;
                if (m_bodyLeft == 0)
                    finishRequest();
                else
                    m_timer.start(limits().bodyIdleDeadline);
                break;
            }
            case Phase::chunked: at += readChunked(data + at, size - at); break;
            }
        }
    }

    qint64 readHead(const char* data, qint64 size) {
        const auto* lineEnd = static_cast<const char*>(std::memchr(data, '\n', size_t(size)));
        const qint64 take = lineEnd ? lineEnd - data + 1 : size;
        m_head.append(data, take);
        m_requestBytes += take;
        if (m_requestLineSize < 0) {
            if (lineEnd) {
                m_requestLineSize = m_head.size();
                QByteArray method, target;
                QString path;
                if (parseRequestLine(m_head.left(m_requestLineSize - 1), &method, &target, &path)) {
                    const RouteLimit* route = m_server ? m_server->route(method, path) : nullptr;
                    m_routeName = route ? route->path : kUnknownRoute;
                }
            }
            if ((lineEnd ? m_requestLineSize - 1 : m_head.size()) > limits().maxRequestLine) {
                refuse(414, QStringLiteral("request line too long"));
                return take;
            }
        }
        if (m_head.size() > limits().maxHeaderBlock) {
            refuse(431, QStringLiteral("request headers too large"));
            return take;
        }
        // The headers end with an empty line (CRLF or a bare LF, as the parser allows).
        if (lineEnd && m_head.size() > m_requestLineSize && (m_head.endsWith("\n\n") || m_head.endsWith("\n\r\n")))
            decide();
        return take;
    }

    // The request's line and headers are whole: answer it here, or let the parser have it.
    void decide() {
        QByteArray method, target;
        QString path;
        if (!parseRequestLine(m_head.left(m_requestLineSize - 1), &method, &target, &path))
            return refuse(400, QStringLiteral("malformed request line"));
        m_route = m_server ? m_server->route(method, path) : nullptr;
        m_routeName = m_route ? m_route->path : kUnknownRoute;

        struct Field {
            int count = 0;
            QByteArray value;
        };
        Field host, contentLength, transferEncoding, connection, upgrade, authorization;
        const QList<QByteArray> lines = m_head.mid(m_requestLineSize).split('\n');
        // The last two are the empty line that ended the headers and what follows its LF.
        const qsizetype fields = lines.size() - 2;
        if (fields > limits().maxHeaderFields) return refuse(431, QStringLiteral("too many request headers"));
        for (qsizetype i = 0; i < fields; ++i) {
            QByteArray line = lines[i];
            if (line.endsWith('\r')) line.chop(1);
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0 || !isToken(line.left(colon)) || line.contains('\r') || line.contains('\0'))
                return refuse(400, QStringLiteral("malformed request header"));
            const QByteArray name = line.left(colon).toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            Field* field = name == "host"                ? &host
                           : name == "content-length"    ? &contentLength
                           : name == "transfer-encoding" ? &transferEncoding
                           : name == "connection"        ? &connection
                           : name == "upgrade"           ? &upgrade
                           : name == "authorization"     ? &authorization
                                                         : nullptr;
            if (!field) continue;
            ++field->count;
            field->value = value;
        }
        if (host.count != 1) return refuse(400, QStringLiteral("one Host header is required"));
        if (!m_server || !m_server->hostAllowed(host.value))
            return refuse(421, QStringLiteral("this service answers only for its own address"));
        if (contentLength.count > 1 || transferEncoding.count > 1 || connection.count > 1 || upgrade.count > 1)
            return refuse(400, QStringLiteral("repeated request header"));
        if (contentLength.count && transferEncoding.count)
            return refuse(400, QStringLiteral("both Content-Length and Transfer-Encoding"));
        const bool chunked = transferEncoding.count > 0;
        if (chunked && transferEncoding.value.compare("chunked", Qt::CaseInsensitive) != 0)
            return refuse(400, QStringLiteral("unsupported transfer coding"));
        if (contentLength.count &&
            (contentLength.value.isEmpty() || contentLength.value.size() > 18 || !isDigits(contentLength.value)))
            return refuse(400, QStringLiteral("malformed Content-Length"));
        const qint64 length = contentLength.count ? contentLength.value.toLongLong() : 0;
        const bool hasBody = chunked || length > 0;

        // The parser hands a request that asks for an upgrade to the WebSocket side.
        const bool upgradeAsked = connection.value.toLower().contains("upgrade");
        if (upgradeAsked || upgrade.count) {
            const bool webSocket = upgrade.value.compare("websocket", Qt::CaseInsensitive) == 0;
            if (!m_route || !m_route->webSocket)
                return webSocket ? refuse(404, QStringLiteral("Not Found"))
                                 : refuse(400, QStringLiteral("unsupported upgrade"));
            if (!webSocket || !upgradeAsked || hasBody)
                return refuse(400, QStringLiteral("malformed WebSocket upgrade"));
            return stepAside();
        }
        std::optional<ServiceReplies::CheckedBearer> bearer;
        if (hasBody && m_server && m_server->hooks().checkBearer)
            bearer = m_server->hooks().checkBearer(authorization.value);
        if (bearer && bearer->fault) {
            const ServiceReplies::StorageFault& fault = *bearer->fault;
            return refuse(int(fault.status), fault.detail,
                          fault.retryAfterSeconds > 0
                              ? "Retry-After: " + QByteArray::number(fault.retryAfterSeconds) + "\r\n"
                              : QByteArray());
        }
        if (bearer && !bearer->account && m_route && m_route->bearerFirst)
            return refuse(401, QStringLiteral("Not authenticated"));
        if (length > bodyCap())
            return refuse(413, m_route ? m_route->tooLargeDetail : QStringLiteral("request body too large"));
        // Bodies without a live sign-in (anyone on this computer may send analytics) share a
        // part of the budget of their own, so they cannot take it from the signed-in user.
        m_bodyAnonymous = hasBody && !(bearer && bearer->account);
        if (length > 0 && !holdBody(length)) return refuseBusy();

        if (chunked) {
            m_phase = Phase::chunked;
            m_chunk = Chunk::size;
            m_timer.start(limits().bodyIdleDeadline);
            m_bodyTimer.start(limits().bodyDeadline);
        } else if (length > 0) {
            m_phase = Phase::body;
            m_bodyLeft = length;
            m_timer.start(limits().bodyIdleDeadline);
            m_bodyTimer.start(limits().bodyDeadline);
        } else {
            finishRequest();
        }
    }

    qint64 readChunked(const char* data, qint64 size) {
        qint64 at = 0;
        while (at < size && m_phase == Phase::chunked) {
            if (m_chunk == Chunk::data) {
                const qint64 n = std::min(size - at, m_chunkLeft);
                at += n;
                m_chunkLeft -= n;
                m_framed += n;
                if (m_chunkLeft == 0) {
                    m_chunk = Chunk::dataEnd;
                    m_crlf = 0;
                }
                continue;
            }
            const char c = data[at++];
            ++m_framed;
            if (m_chunk == Chunk::size) {
                if (c != '\n') {
                    if (m_chunkLine.size() >= kChunkLineMax) return at + refuseChunked();
                    m_chunkLine.append(c);
                    continue;
                }
                if (!m_chunkLine.endsWith('\r')) return at + refuseChunked();
                m_chunkLine.chop(1);
                const qsizetype semicolon = m_chunkLine.indexOf(';');
                const QByteArray digits = (semicolon < 0 ? m_chunkLine : m_chunkLine.left(semicolon)).trimmed();
                m_chunkLine.clear();
                if (digits.isEmpty() || digits.size() > 15 || !isHex(digits)) return at + refuseChunked();
                const qint64 chunkSize = digits.toLongLong(nullptr, 16);
                if (m_decoded + chunkSize > bodyCap()) {
                    refuse(413, m_route ? m_route->tooLargeDetail : QStringLiteral("request body too large"));
                    return at;
                }
                if (chunkSize > 0 && !holdBody(chunkSize)) {
                    refuseBusy();
                    return at;
                }
                m_decoded += chunkSize;
                m_chunkLeft = chunkSize;
                m_chunk = chunkSize == 0 ? Chunk::lastEnd : Chunk::data;
                m_crlf = 0;
                continue;
            }
            // The CRLF after a chunk's data, or after the last (empty) chunk: no trailers.
            if (c != (m_crlf == 0 ? '\r' : '\n')) return at + refuseChunked();
            if (++m_crlf < 2) continue;
            if (m_chunk == Chunk::lastEnd) {
                m_requestBytes += at;
                finishRequest();
                return at;
            }
            m_chunk = Chunk::size;
        }
        m_requestBytes += at;
        if (m_phase != Phase::chunked) return at;
        if (m_framed > chunkAllowance()) {
            refuse(413, m_route ? m_route->tooLargeDetail : QStringLiteral("request body too large"));
            return at;
        }
        m_timer.start(limits().bodyIdleDeadline);
        return at;
    }

    qint64 refuseChunked() {
        refuse(400, QStringLiteral("malformed chunked body"));
        return 0;
    }

    // Sets `bytes` of the current request's body aside against the service's budget.
    bool holdBody(qint64 bytes) {
        if (!m_server || !m_server->holdBody(bytes, m_bodyAnonymous)) return false;
        m_bodyHeld += bytes;
        return true;
    }

    void refuseBusy() {
        refuse(503, QStringLiteral("too many uploads in progress; try again shortly"),
               "Retry-After: " + QByteArray::number(qint64(limits().retryAfter.count())) + "\r\n");
    }

    void finishRequest() {
        ++m_requestsDone;
        m_bodiesAwaitingReply.push_back({std::exchange(m_bodyHeld, 0), m_bodyAnonymous});
        m_bodyTimer.stop();
        m_phase = Phase::idle;
        m_head.clear();
        m_requestLineSize = -1;
        m_route = nullptr;
        m_routeName = kUnknownRoute;
        m_requestBytes = 0;
        m_blank = 0;
        m_bodyLeft = 0;
        m_decoded = 0;
        m_framed = 0;
        m_chunkLine.clear();
        if (repliesOwed())
            m_timer.stop();
        else
            m_timer.start(limits().idleDeadline);
        if (m_requestsDone - m_repliesDone > limits().maxRequestsAhead) letGo("too many requests ahead of replies");
    }

    // A WebSocket upgrade: once the handshake is answered with 101, the connection is the
    // WebSocket's, whose own limits apply (frames may be larger than any request). Any other
    // answer, or none in time, closes it.
    void stepAside() {
        m_phase = Phase::upgrading;
        m_timer.start(limits().headerDeadline);
        m_head.clear();
        m_socket->setReadBufferSize(0);
    }

    void refuse(int status, const QString& detail, const QByteArray& headers = {}) {
        if (m_phase == Phase::closing) return;
        m_phase = Phase::closing;
        // The body under way will never be whole: its share of the budget goes back now.
        if (m_server) m_server->releaseBody(std::exchange(m_bodyHeld, 0), m_bodyAnonymous);
        if (m_server && m_server->hooks().logRequest) m_server->hooks().logRequest(m_routeName, status);
        closeAfterReply(m_socket, refusal(status, detail, headers), limits().lingerDeadline, limits().lingerLongest);
        m_timer.stop();
        m_bodyTimer.stop();
    }

    // Drops a connection whose client does not keep up with its replies: an answer to it would
    // join the queue it does not read. Once the current call is over, since this runs inside
    // the socket's own reads and writes.
    void letGo(const char* why) {
        if (m_phase == Phase::closing) return;
        m_phase = Phase::closing;
        m_lettingGo = true;
        m_timer.stop();
        m_bodyTimer.stop();
        if (m_server && m_server->hooks().log) m_server->hooks().log(QStringLiteral("Connection dropped: %1").arg(why));
        QTimer::singleShot(0, m_socket, [socket = m_socket] {
            // Reset rather than close: a close would wait behind the replies the client never reads.
            const linger reset{1, 0};
            ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            socket->abort();
        });
    }

    void timedOut() {
        switch (m_phase) {
        case Phase::idle: m_socket->bytesToWrite() > 0 ? m_socket->abort() : m_socket->disconnectFromHost(); break;
        case Phase::head: refuse(408, QStringLiteral("the request headers did not arrive in time")); break;
        case Phase::body:
        case Phase::chunked: refuse(408, QStringLiteral("the request body stopped arriving")); break;
        case Phase::upgrading: m_socket->disconnectFromHost(); break;
        case Phase::upgraded:
        case Phase::closing: break;
        }
    }

    QPointer<GuardedTcpServer> m_server;
    GuardedSocket* m_socket;
    const ConnectionLimits m_limits = m_server ? m_server->limits() : ConnectionLimits{};
    QTimer m_timer;
    QTimer m_bodyTimer;  // the whole body's deadline
    Clock::time_point m_lastActivity;
    Clock::time_point m_outputMovedAt;  // a reply began to be written, or the system took some of it
    Phase m_phase = Phase::idle;
    qint64 m_seenUnread = 0;  // bytes the parser left unread, already inspected

    // The request under way.
    QByteArray m_head;
    qsizetype m_requestLineSize = -1;  // with its LF, once it ended
    const RouteLimit* m_route = nullptr;
    QString m_routeName = kUnknownRoute;
    qint64 m_blank = 0;
    qint64 m_requestBytes = 0;  // of its line, headers and body so far
    qint64 m_bodyLeft = 0;
    Chunk m_chunk = Chunk::size;
    QByteArray m_chunkLine;
    qint64 m_chunkLeft = 0;
    qint64 m_decoded = 0;  // body bytes without the chunk framing
    qint64 m_framed = 0;   // body bytes with it
    int m_crlf = 0;

    bool m_lettingGo = false;
    int m_requestsDone = 0;
    int m_repliesDone = 0;
    struct HeldBody {
        qint64 bytes = 0;
        bool anonymous = false;
    };
    qint64 m_bodyHeld = 0;  // of the budget, for the body under way
    bool m_bodyAnonymous = false;
    std::deque<HeldBody> m_bodiesAwaitingReply;  // of the budget, per request still owed its reply
    ReplyCounter m_replies;
};

namespace {

qint64 GuardedSocket::writeData(const char* data, qint64 size) {
    if (guard) guard->outgoing(data, size);
    // A connection being let go for unread replies queues nothing more.
    if (guard && guard->lettingGo()) return size;
    return QTcpSocket::writeData(data, size);
}

// Descriptors this process may still open.
int descriptorsLeft() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return INT_MAX;
    const auto open =
        qsizetype(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System).size());
    return int(std::min<rlim_t>(limit.rlim_cur, INT_MAX)) - int(open);
}

}  // namespace

GuardedTcpServer::GuardedTcpServer(std::vector<RouteLimit> routes, ConnectionLimits limits, Hooks hooks,
                                   QObject* parent)
    : QTcpServer(parent),
      m_routes(std::move(routes)),
      m_limits(limits),
      m_hooks(std::move(hooks)),
      m_maxConnections(std::max(1, std::min(limits.maxConnections, descriptorsLeft() - kDescriptorReserve))) {
    // Out of descriptors, the server stops accepting for good; make room and try again.
    connect(this, &QTcpServer::acceptError, this, [this] {
        makeRoom();
        QTimer::singleShot(kAcceptRetry, this, [this] { resumeAccepting(); });
    });
}

GuardedTcpServer::~GuardedTcpServer() {
    const std::vector<ConnectionGuard*> guards = m_connections;
    for (ConnectionGuard* guard : guards) guard->detach();
}

bool GuardedTcpServer::listenOn(const QHostAddress& address, quint16 port) {
    if (!listen(address, port)) return false;
    const QByteArray suffix = ':' + QByteArray::number(serverPort());
    m_allowedHosts = {"127.0.0.1" + suffix, "localhost" + suffix};
    if (address.protocol() == QAbstractSocket::IPv6Protocol && !address.isNull())
        m_allowedHosts << '[' + address.toString().toLatin1() + ']' + suffix;
    else if (address != QHostAddress(QHostAddress::LocalHost) && address != QHostAddress(QHostAddress::AnyIPv4))
        m_allowedHosts << address.toString().toLatin1() + suffix;
    return true;
}

const RouteLimit* GuardedTcpServer::route(const QByteArray& method, const QString& path) const {
    const auto it = std::find_if(m_routes.begin(), m_routes.end(),
                                 [&](const RouteLimit& r) { return r.method == method && r.path == path; });
    return it == m_routes.end() ? nullptr : &*it;
}

bool GuardedTcpServer::hostAllowed(const QByteArray& host) const {
    return std::any_of(m_allowedHosts.begin(), m_allowedHosts.end(),
                       [&](const QByteArray& allowed) { return allowed.compare(host, Qt::CaseInsensitive) == 0; });
}

void GuardedTcpServer::incomingConnection(qintptr descriptor) {
    const std::optional<uid_t> owner = PeerCredentials::tcpPeerOwner(int(descriptor));
    if (!owner || *owner != ::geteuid()) {
        logRefusal(owner ? QStringLiteral("refused a connection from another user (uid %1)").arg(*owner)
                         : QStringLiteral("refused a connection from a socket whose owner is unknown"));
        refuseConnection(descriptor, kForbidden);
        return;
    }
    if (openConnections() >= m_maxConnections) {
        // Full: each connection taken now pushes another out. The next waits a moment, so the
        // requests of those just taken are read first: a crowd that comes back as fast as it is
        // pushed out would otherwise push out a new connection before its request is read.
        // (Taking no more pending connections also ends the accepting loop that called us.)
        const int pending = maxPendingConnections();
        setMaxPendingConnections(0);
        pauseAccepting();
        QTimer::singleShot(kAcceptPauseWhenFull, this, [this, pending] {
            setMaxPendingConnections(pending);
            resumeAccepting();
        });
        if (!makeRoom()) {
            // Every connection is owed a reply or is a stream: this one has to come back later.
            if (m_hooks.logRequest) m_hooks.logRequest(kUnknownRoute, 503);
            refuseConnection(descriptor, refusal(503, QStringLiteral("too many open connections")));
            return;
        }
    }
    auto* socket = new GuardedSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(int(descriptor));
        delete socket;
        return;
    }
    auto* guard = new ConnectionGuard(this, socket);
    m_connections.push_back(guard);
    addPendingConnection(socket);  // the HTTP server connects its parser here
    guard->followParser();
}

void GuardedTcpServer::refuseConnection(qintptr descriptor, const QByteArray& reply) {
    if (m_refusing >= kMaxRefusing) {
        ::close(int(descriptor));
        return;
    }
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(int(descriptor));
        delete socket;
        return;
    }
    ++m_refusing;
    connect(socket, &QObject::destroyed, [server = QPointer<GuardedTcpServer>(this)] {
        if (server) --server->m_refusing;
    });
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    closeAfterReply(socket, reply, m_limits.lingerDeadline, m_limits.lingerDeadline);  // another user's: briefly
}

bool GuardedTcpServer::makeRoom() {
    ConnectionGuard* victim = nullptr;
    int victimRank = 0;
    for (ConnectionGuard* guard : m_connections) {
        const std::optional<int> rank = guard->evictionRank();
        if (!rank) continue;
        if (!victim || *rank < victimRank || (*rank == victimRank && guard->lastActivity() < victim->lastActivity())) {
            victim = guard;
            victimRank = *rank;
        }
    }
    if (!victim) return false;
    victim->evict();
    return true;
}

bool GuardedTcpServer::holdBody(qint64 bytes, bool anonymous) {
    if (bytes > m_limits.bodyMemoryBudget - m_bodyBytesHeld) return false;
    if (anonymous && bytes > m_limits.bodyMemoryBudget / m_limits.anonymousBudgetShare - m_anonymousBytesHeld)
        return false;
    m_bodyBytesHeld += bytes;
    if (anonymous) m_anonymousBytesHeld += bytes;
    m_bodyBytesPeak = std::max(m_bodyBytesPeak, m_bodyBytesHeld);
    return true;
}

void GuardedTcpServer::releaseBody(qint64 bytes, bool anonymous) {
    if (bytes <= 0) return;
    if (anonymous) m_anonymousBytesHeld = std::max<qint64>(0, m_anonymousBytesHeld - bytes);
    m_bodyBytesHeld = std::max<qint64>(0, m_bodyBytesHeld - bytes);
    if (m_bodyBytesHeld > 0 || m_bodyBytesPeak < kTrimAfter) return;
    m_bodyBytesPeak = 0;
    // The allocator keeps freed memory for the process; after large bodies it goes back to the
    // system, so a burst of uploads does not leave the service large.
    ::malloc_trim(0);
}

void GuardedTcpServer::logRefusal(const QString& line) {
    if (!m_hooks.log) return;
    const auto now = Clock::now();
    if (!m_refusalWindowStart || now - *m_refusalWindowStart >= m_limits.refusalLogWindow) {
        m_refusalWindowStart = now;
        m_refusalLines = 0;
    }
    if (m_refusalLines < m_limits.refusalLinesPerWindow) {
        ++m_refusalLines;
        m_hooks.log(line);
        return;
    }
    // Past the cap: counted, and said in one line when the window is over.
    if (m_refusalsUnlogged++ > 0) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_limits.refusalLogWindow -
                                                                            (now - *m_refusalWindowStart));
    QTimer::singleShot(left, this, [this] {
        if (m_refusalsUnlogged == 0 || !m_hooks.log) return;
        m_hooks.log(QStringLiteral("refused %1 more connections from other users (not logged one by one)")
                        .arg(std::exchange(m_refusalsUnlogged, 0)));
    });
}

void GuardedTcpServer::forget(ConnectionGuard* guard) {
    m_connections.erase(std::remove(m_connections.begin(), m_connections.end(), guard), m_connections.end());
}
