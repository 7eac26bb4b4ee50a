// The streaming side of the speech service: a WebSocket per dictation stream, its session on a
// recogniser of its own, and the reconnects that wait for the recogniser their dropped stream
// gives back.
#include "SpeechService.h"

#include "RequestContext.h"
#include "SpeechResults.h"

#include "Core/ASR/PocketSphinxASR.h"
#include "Core/Formatting/FormattingResult.h"
#include "Foundation/Clock.h"
#include "Foundation/MainThread.h"
#include "Foundation/StringShield.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <utility>

namespace {

constexpr qsizetype kMaxTextMessage = qsizetype{256} * 1024;  // one WebSocket control message
// While a commit is being worked on (a decoder loading, the recogniser catching up), the client
// hears this often that it is: its wait for the result then never runs out on a service at work.
constexpr auto kCommitAckInterval = std::chrono::seconds(2);
// What a reconnect that waits for its own closed stream's recogniser may send meanwhile: 20 s of
// the program's audio (40 ms frames of 640 samples), each frame counted with what it costs
// besides its bytes, to keep and to hand to the session later: empty frames run out too.
constexpr qsizetype kWaitingFrameCost = 1024;
constexpr qsizetype kMaxWaitingBytes = (qsizetype{640} * 2 + kWaitingFrameCost) * 25 * 20;

Clock::TimePoint now() { return Clock::current().monotonicNow(); }
double msSince(Clock::TimePoint start) { return Clock::current().millisecondsSince(start); }

}  // namespace

// ---------------------------------------------------------------- streaming session

// One WebSocket connection: one recogniser, fed while the audio arrives; a commit finishes the
// utterance and sends its result at once.
class SpeechService::StreamSession : public QObject {
public:
    StreamSession(SpeechService* service, std::unique_ptr<QWebSocket> socket, EngineLease lease, QString account)
        : QObject(service),
          m_service(service),
          m_socket(socket.release()),
          m_lease(service->holdLease(std::move(lease), account, m_releasing)),
          m_account(std::move(account)),
          m_id(service->m_nextSessionId++) {
        m_service->m_sessions.insert(m_id, this);
        m_socket->setParent(this);
        m_socket->setMaxAllowedIncomingMessageSize(kMaxTextMessage * 4);
        ++m_service->m_openStreams;
        // Only audio keeps a stream open: a client that only pings holds a recogniser nobody else
        // can have. "Going away" tells the program to connect afresh at its next dictation.
        m_idle.setSingleShot(true);
        m_idle.setInterval(service->m_options.streamIdleTimeout);
        connect(&m_idle, &QTimer::timeout, this, [this] {
            // A client waiting for its commit's answer sends nothing meanwhile: that is not idle.
            if (m_commitUnanswered) return m_idle.start();
            m_socket->close(QWebSocketProtocol::CloseCodeGoingAway, "idle");
        });
        m_idle.start();
        m_openedAt = m_messageWindowStartedAt = now();
        const auto& options = service->m_options;
        m_check.setInterval(std::min({options.audioRateWindow, options.longestDictation, options.longestStream}) / 4);
        connect(&m_check, &QTimer::timeout, this, &StreamSession::checkPace);
        m_check.start();
        m_working.setInterval(kCommitAckInterval);
        connect(&m_working, &QTimer::timeout, this, [this] { send(QJsonObject{{"type", "processing"}}); });
        connect(m_socket, &QWebSocket::textMessageReceived, this, &StreamSession::onText);
        // The recogniser loads its model (seconds on a slow machine) with the first audio, while
        // the user is still speaking: a connection that brings none costs no load and gives its
        // recogniser back at once when it closes.
        connect(m_socket, &QWebSocket::binaryMessageReceived, this, &StreamSession::onBinary);
        connect(m_socket, &QWebSocket::disconnected, this, &StreamSession::onClosed);
    }

    ~StreamSession() override { m_service->m_sessions.remove(m_id); }

    // Hands the session what its client sent while it waited for a recogniser, in order.
    void replay(const QList<SpeechService::Frame>& frames) {
        for (const SpeechService::Frame& frame : frames) {
            if (m_closed) return;
            if (frame.binary)
                onBinary(frame.bytes);
            else
                onText(QString::fromUtf8(frame.bytes));
        }
    }

    void onPartial(int generation, const QString& partial) {
        if (m_generation != generation || !m_streaming || m_committing) return;
        if (partial.isEmpty() || partial == m_lastPartial) return;
        m_lastPartial = partial;
        send(QJsonObject{{"type", "partial"}, {"text", partial}});
    }

private:
    // The stream's pace and age: a dictation whose audio trickles or that goes on too long ends,
    // and so does a stream past its longest life once no dictation is under way.
    void checkPace() {
        if (m_closed) return;
        const SpeechServiceOptions& options = m_service->m_options;
        const Clock::TimePoint at = now();
        if (m_streaming && !m_committing) {
            if (at - m_utteranceStartedAt > options.longestDictation) {
                sendError(QStringLiteral("the dictation went on too long"), true);
                m_socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("dictation too long"));
                return;
            }
            if (at - m_windowStartedAt >= options.audioRateWindow) {
                const double needed = options.minAudioRate * toSeconds(at - m_windowStartedAt) * 16000.0;
                if (double(m_windowSamples) < needed) {
                    sendError(QStringLiteral("audio arrives too slowly"), true);
                    m_socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("audio too slow"));
                    return;
                }
                m_windowStartedAt = at;
                m_windowSamples = 0;
            }
            return;
        }
        if (!m_committing && !m_commitUnanswered && at - m_openedAt > options.longestStream)
            m_socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("stream lifetime reached"));
    }

    void send(const QJsonObject& message) {
        if (m_socket->state() != QAbstractSocket::ConnectedState) return;
        // A client that reads none of its replies would have them pile up here without end.
        if (m_socket->bytesToWrite() > m_service->m_options.maxQueuedReplyBytes) {
            m_socket->abort();
            return;
        }
        m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    }

    // Closes the stream for a client that broke one of its limits: the error, then 1008.
    void closeForPolicy(const QString& error, const QString& reason) {
        if (m_policyClosed) return;
        m_policyClosed = true;
        sendError(error, true);
        m_socket->close(QWebSocketProtocol::CloseCodePolicyViolated, reason);
    }

    // False once the client sent more messages than the stream takes in its window; each one
    // costs work however small it is (a 2-byte audio frame, a commit).
    bool admitMessage() {
        if (m_policyClosed || m_closed) return false;
        const SpeechServiceOptions& options = m_service->m_options;
        const Clock::TimePoint at = now();
        if (at - m_messageWindowStartedAt >= options.audioRateWindow) {
            m_messageWindowStartedAt = at;
            m_messagesInWindow = 0;
        }
        const double allowed = options.maxMessagesPerSecond * toSeconds(options.audioRateWindow);
        if (++m_messagesInWindow <= allowed) return true;
        closeForPolicy(QStringLiteral("too many messages"), QStringLiteral("too many messages"));
        return false;
    }
    void sendError(const QString& message, bool fatal) {
        send(QJsonObject{{"type", "error"}, {"message", message}, {"is_fatal", fatal}});
    }

    void onText(const QString& text) {
        if (!admitMessage()) return;
        if (text.size() > kMaxTextMessage) {
            sendError(QStringLiteral("message too large"), true);
            m_socket->close(QWebSocketProtocol::CloseCodeTooMuchData);
            return;
        }
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
        const QString type = doc.object().value("type").toString();
        if (!doc.isObject() || type.isEmpty()) {
            sendError(QStringLiteral("message is not a JSON object with a type"), false);
        } else if (type == QLatin1String("ping")) {
            send(QJsonObject{{"type", "pong"}});
        } else if (type == QLatin1String("new_session")) {
            answerAbandonedCommit();
            discardUtterance();
        } else if (type == QLatin1String("commit")) {
            answerAbandonedCommit();
            m_commitUnanswered = true;
            // Said at once and then every few seconds until the answer: the client's wait for
            // the result counts from the last of these, not from the commit.
            send(QJsonObject{{"type", "processing"}});
            m_working.start();
            (void)commit(doc.object().value("context").toObject(), ++m_generation);
        } else {
            sendError(QStringLiteral("unknown message type"), false);
        }
    }

    void onBinary(const QByteArray& pcm) {
        if (!admitMessage()) return;
        if (m_committing) return;  // the utterance is closed; the next one begins with new_session
        if (pcm.size() % 2 != 0) {
            sendError(QStringLiteral("audio chunks must be 16-bit PCM"), false);
            return;
        }
        if (pcm.isEmpty()) return;
        m_idle.start();
        if (!m_streaming) startUtterance();
        const qsizetype count = pcm.size() / 2;
        if (m_samples + count > m_service->m_options.maxAudioSamples) {
            sendError(QStringLiteral("audio is longer than ten minutes"), true);
            m_socket->close(QWebSocketProtocol::CloseCodeTooMuchData);
            return;
        }
        // Audio far ahead of the time it takes to speak waits in the recogniser's queue: past
        // the allowance the stream ends rather than the service's memory growing with it.
        const double aheadAllowed =
            (toSeconds(now() - m_utteranceStartedAt) + toSeconds(m_service->m_options.maxAudioAhead)) * 16000.0;
        if (double(m_samples + count) > aheadAllowed) {
            closeForPolicy(QStringLiteral("audio arrives faster than it is spoken"),
                           QStringLiteral("audio ahead of time"));
            return;
        }
        std::vector<float> chunk(static_cast<size_t>(count));
        const auto* bytes = reinterpret_cast<const uchar*>(pcm.constData());
        for (qsizetype i = 0; i < count; ++i)
            chunk[static_cast<size_t>(i)] = static_cast<qint16>(bytes[2 * i] | bytes[2 * i + 1] << 8) / 32768.0f;
        m_samples += count;
        m_windowSamples += count;
        engine().feedAudioChunk(chunk);
    }

    void startUtterance() {
        m_streaming = true;
        m_samples = 0;
        m_utteranceStartedAt = m_windowStartedAt = now();
        m_windowSamples = 0;
        m_lastPartial.clear();
        const int generation = m_generation;
        SpeechService* service = m_service;
        const quint64 id = m_id;
        // Reported from the recogniser's worker; brought back to the service's thread, and dropped
        // once the session or the utterance it belongs to is over.
        engine().startStreaming([service, id, generation](const QString& partial) {
            runOnMain(service, [service, id, generation, partial] {
                if (StreamSession* session = service->m_sessions.value(id)) session->onPartial(generation, partial);
            });
        });
    }

    // Every commit gets one answer, in the order the commits came: the client counts the commits
    // it gave up on and takes one answer for each. A commit still being worked on when the next
    // session (or commit) begins is answered here, at once, ahead of anything of the next one;
    // its own work then ends without a word.
    void answerAbandonedCommit() {
        if (!m_commitUnanswered) return;
        m_commitUnanswered = false;
        m_working.stop();
        sendError(QStringLiteral("commit abandoned before its result"), false);
    }

    void discardUtterance() {
        ++m_generation;
        m_committing = false;
        if (!m_streaming) return;
        m_streaming = false;
        (void)stopEngine();
    }

    // Ends the recogniser's stream; what it heard is dropped.
    QCoro::Task<void> stopEngine() { co_await stopStreaming(); }

    // Stops the recogniser's stream. The stop holds the lease too: a session that closes
    // meanwhile leaves the recogniser out of the pool until every stop on it has run.
    QCoro::Task<ASRResult> stopStreaming() {
        QPointer<StreamSession> self(this);
        const std::shared_ptr<EngineLease> lease = m_lease;
        const ASRResult result = co_await lease->engine()->stopStreaming();
        if (!self || self->m_closed) co_return ASRResult{};
        co_return result;
    }

    QCoro::Task<void> commit(QJsonObject context, int generation) {
        QPointer<StreamSession> self(this);
        const Clock::TimePoint t0 = now();
        m_committing = true;
        QString asrText;
        double asrMs = 0;
        if (m_streaming) {
            m_streaming = false;
            const ASRResult result = co_await stopStreaming();
            if (!self || self->m_closed || self->m_generation != generation) co_return;
            asrText = result.text.trimmed();
            asrMs = msSince(t0);
        }
        FormattingResult formatted{QString(), 0, QStringLiteral("none")};
        if (!asrText.isEmpty()) {
            QPointer<SpeechService> service(m_service);
            formatted = co_await m_service->formatText(asrText, context, QString(), m_account);
            if (!self || !service || self->m_generation != generation) co_return;
        }
        m_committing = false;
        m_commitUnanswered = false;
        m_working.stop();
        QJsonObject result =
            SpeechResults::recognitionFields(asrText, asrMs, formatted, SpeechResults::TimeUnit::seconds);
        result.insert("type", "result");
        result.insert("commit_to_response_ms", msSince(t0));
        send(result);
        // A client that begins each dictation as the last one is answered is never between
        // dictations when the pace check looks: past its longest life, its stream ends here.
        if (now() - m_openedAt > m_service->m_options.longestStream)
            m_socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("stream lifetime reached"));
    }

    void onClosed() {
        if (m_closed) return;
        m_closed = true;
        ++m_generation;
        m_idle.stop();
        m_check.stop();
        m_working.stop();
        --m_service->m_openStreams;
        // The recogniser goes back to the pool with the last holder of the lease: this session,
        // a stop still in flight, or the stop of a stream left open.
        if (std::exchange(m_streaming, false)) (void)closeStream(m_lease);
        if (m_lease.use_count() > 1) {
            *m_releasing = true;
            ++m_service->m_releasing[m_account];
        }
        deleteLater();
    }

    static QCoro::Task<void> closeStream(std::shared_ptr<EngineLease> lease) {
        co_await lease->engine()->stopStreaming();
    }

    PocketSphinxASR& engine() const { return *m_lease->engine(); }

    SpeechService* m_service;
    QWebSocket* m_socket;
    // Set when the stream closed with work still holding its recogniser: the service then counts
    // it as coming back to this account's next stream.
    std::shared_ptr<bool> m_releasing = std::make_shared<bool>(false);
    // Shared only with this session's own stops in flight; never with another session.
    std::shared_ptr<EngineLease> m_lease;
    const QString m_account;  // whose voice styles shape the results
    QTimer m_idle;
    QTimer m_check;    // the pace and age of the stream
    QTimer m_working;  // tells the client a commit is still being worked on
    Clock::TimePoint m_openedAt;
    Clock::TimePoint m_utteranceStartedAt;
    Clock::TimePoint m_windowStartedAt;
    qint64 m_windowSamples = 0;  // audio in the current window
    bool m_streaming = false;
    bool m_committing = false;
    bool m_commitUnanswered = false;  // a commit's answer is still owed to the client
    bool m_closed = false;
    bool m_policyClosed = false;  // closed for a broken limit: nothing more it sends is heard
    Clock::TimePoint m_messageWindowStartedAt;
    int m_messagesInWindow = 0;
    const quint64 m_id;
    qint64 m_samples = 0;
    int m_generation = 0;
    QString m_lastPartial;
};

SpeechService::~SpeechService() {
    m_waiting.clear();
    m_stopping = true;
    // The sessions go first: each takes itself out of the registry this destructor is about to drop.
    const QList<StreamSession*> sessions = m_sessions.values();
    qDeleteAll(sessions);
}

void SpeechService::acceptWebSocket(std::unique_ptr<QWebSocket> socket) {
    const QString route = socket->requestUrl().path();
    if (route != StringShield::pathWSTranscribe()) {
        m_options.logRequest(route, 404);
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unknown route"));
        socket.release()->deleteLater();
        return;
    }
    const QByteArray authorization = socket->request().rawHeader("Authorization");
    const ServiceReplies::CheckedBearer bearer = m_check(authorization);
    if (bearer.fault) {
        // Neither signed in nor out: the client connects again later, or takes the batch road.
        m_options.logRequest(route, int(bearer.fault->status));
        const bool busy = bearer.fault->retryAfterSeconds > 0;
        socket->close(busy ? static_cast<QWebSocketProtocol::CloseCode>(1013)
                           : QWebSocketProtocol::CloseCodeBadOperation,
                      bearer.fault->detail);
        socket.release()->deleteLater();
        return;
    }
    const std::optional<QString>& account = bearer.account;
    if (!account) {
        m_options.logRequest(route, 401);
        // 4001: the client treats an application close as fatal and falls back to the batch road.
        socket->close(static_cast<QWebSocketProtocol::CloseCode>(4001), QStringLiteral("Not authenticated"));
        socket.release()->deleteLater();
        return;
    }
    EngineLease lease = m_engines.acquire();
    if (!lease) {
        // A client that reconnects (its wait for a result ran out, its network blinked) finds its
        // own recogniser still finishing the closed stream's work: it waits for that one.
        const auto waitingFor =
            std::count_if(m_waiting.begin(), m_waiting.end(), [&](const auto& w) { return w->account == *account; });
        if (m_releasing.value(*account) > waitingFor) {
            waitForRecogniser(std::move(socket), *account);
            return;
        }
        refuseBusy(std::move(socket));
        return;
    }
    startSession(std::move(socket), std::move(lease), *account, {});
}

void SpeechService::refuseBusy(std::unique_ptr<QWebSocket> socket) {
    m_options.logRequest(StringShield::pathWSTranscribe(), 503);
    socket->close(static_cast<QWebSocketProtocol::CloseCode>(1013), QStringLiteral("every recogniser is busy"));
    socket.release()->deleteLater();
}

void SpeechService::startSession(std::unique_ptr<QWebSocket> socket, EngineLease lease, const QString& account,
                                 const QList<Frame>& frames) {
    m_options.logRequest(StringShield::pathWSTranscribe(), 101);
    auto* session = new StreamSession(this, std::move(socket), std::move(lease), account);
    session->replay(frames);
}

std::shared_ptr<EngineLease> SpeechService::holdLease(EngineLease lease, const QString& account,
                                                      std::shared_ptr<bool> releasing) {
    QPointer<SpeechService> self(this);
    return {new EngineLease(std::move(lease)), [self, account, releasing](EngineLease* held) {
                delete held;
                if (!self || self->m_stopping) return;
                if (*releasing && --self->m_releasing[account] <= 0) self->m_releasing.remove(account);
                // Not from inside the work that let the recogniser go: a session starts afresh.
                QTimer::singleShot(0, self.data(), [self] {
                    if (self) self->serveWaiting();
                });
            }};
}

void SpeechService::waitForRecogniser(std::unique_ptr<QWebSocket> socket, const QString& account) {
    auto waiting = std::make_unique<WaitingStream>();
    WaitingStream* w = waiting.get();
    w->account = account;
    QWebSocket* raw = socket.get();
    w->socket = std::move(socket);
    const auto keep = [w](bool binary, const QByteArray& bytes) {
        w->bytes += bytes.size() + kWaitingFrameCost;
        if (w->bytes > kMaxWaitingBytes) {
            w->socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("too much sent too early"));
            return;
        }
        w->frames.append(Frame{binary, bytes});
    };
    connect(raw, &QWebSocket::textMessageReceived, this, [keep](const QString& text) { keep(false, text.toUtf8()); });
    connect(raw, &QWebSocket::binaryMessageReceived, this, [keep](const QByteArray& bytes) { keep(true, bytes); });
    connect(raw, &QWebSocket::disconnected, this, [this, w] { dropWaiting(w, false); });
    w->expiry.setSingleShot(true);
    connect(&w->expiry, &QTimer::timeout, this, [this, w] { dropWaiting(w, true); });
    w->expiry.start(m_options.reconnectWait);
    m_waiting.push_back(std::move(waiting));
}

void SpeechService::dropWaiting(WaitingStream* stream, bool refuse) {
    const auto it =
        std::find_if(m_waiting.begin(), m_waiting.end(), [stream](const auto& w) { return w.get() == stream; });
    if (it == m_waiting.end()) return;
    std::shared_ptr<WaitingStream> gone(std::move(*it));
    m_waiting.erase(it);
    gone->expiry.stop();
    // Its timer may be the one calling: it goes once this call is over.
    QTimer::singleShot(0, this, [gone] {});
    std::unique_ptr<QWebSocket> socket = std::move(gone->socket);
    QObject::disconnect(socket.get(), nullptr, this, nullptr);
    if (refuse) {
        refuseBusy(std::move(socket));
        return;
    }
    socket.release()->deleteLater();
}

void SpeechService::serveWaiting() {
    while (!m_waiting.empty()) {
        EngineLease lease = m_engines.acquire();
        if (!lease) return;
        std::unique_ptr<WaitingStream> next = std::move(m_waiting.front());
        m_waiting.erase(m_waiting.begin());
        QObject::disconnect(next->socket.get(), nullptr, this, nullptr);
        startSession(std::move(next->socket), std::move(lease), next->account, next->frames);
    }
}
