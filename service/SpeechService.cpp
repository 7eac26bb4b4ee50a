#include "SpeechService.h"

#include "RequestContext.h"
#include "RouteLimits.h"
#include "ServiceReplies.h"
#include "WavDecoding.h"

#include "Core/ASR/ASRError.h"
#include "Core/ASR/PocketSphinxASR.h"
#include "Core/Formatting/FormattingResult.h"
#include "Core/Formatting/OllamaLLMFormatter.h"
#include "Core/Formatting/RuleBasedFormatter.h"
#include "Foundation/Clock.h"
#include "Foundation/MainThread.h"
#include "Foundation/StringShield.h"
#include "Models/VantroseSettings.h"

#include <QElapsedTimer>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

namespace {

using StatusCode = QHttpServerResponse::StatusCode;
using ServiceReplies::errorReply;

constexpr qsizetype kMaxTextMessage = qsizetype{256} * 1024;  // one WebSocket control message
constexpr auto kOllamaRecheck = std::chrono::seconds(30);
// The longest text the formatter takes (an hour of speech).
constexpr qsizetype kMaxFormatText = 100000;
// While a commit is being worked on (a decoder loading, the recogniser catching up), the client
// hears this often that it is: its wait for the result then never runs out on a service at work.
constexpr auto kCommitAckInterval = std::chrono::seconds(2);
// The formatting route's requests formatted at once, and how many one account may have waiting or
// running (the program sends one per dictation).
constexpr int kFormatsAtOnce = 2, kFormatsPerAccount = 16, kFormatRetryAfterSeconds = 2;
// What a reconnect that waits for its own closed stream's recogniser may send meanwhile: 20 s of
// the program's audio (40 ms frames of 640 samples), each frame counted with what it costs
// besides its bytes, to keep and to hand to the session later: empty frames run out too.
constexpr qsizetype kWaitingFrameCost = 1024;
constexpr qsizetype kMaxWaitingBytes = (640 * 2 + kWaitingFrameCost) * 25 * 20;

QHttpServerResponse jsonReply(const QJsonObject& body, StatusCode status = StatusCode::Ok) {
    return QHttpServerResponse(body, status);
}

using Reply = SpeechService::Reply;

// A reply written when the work is done. The client may hang up first: the server then deletes
// the socket (and the request the responder refers to), so nothing is written after that.
template <typename OnStatus>
auto deferredReply(QHttpServerResponder&& responder, OnStatus onStatus) {
    struct Pending {
        QPointer<QTcpSocket> socket;
        std::optional<QHttpServerResponder> responder;
        bool answered = false;
    };
    auto pending = std::make_shared<Pending>();
    pending->socket = responder.socket();
    pending->responder.emplace(std::move(responder));
    return [pending, onStatus](QHttpServerResponse response) {
        if (pending->answered) return;
        pending->answered = true;
        onStatus(static_cast<int>(response.statusCode()));
        if (pending->socket) response.write(std::move(*pending->responder));
        pending->responder.reset();
    };
}

Clock::TimePoint now() { return Clock::current().monotonicNow(); }
double msSince(Clock::TimePoint start) { return Clock::current().millisecondsSince(start); }

// The units of "asr_time" and "llm_time": a transcription reply gives milliseconds, a streaming
// result seconds.
enum class TimeUnit { milliseconds, seconds };

// What a streaming result and a transcription reply both say about the recognised and the
// formatted text.
QJsonObject recognitionFields(const QString& asrText, double asrMs, const FormattingResult& formatted, TimeUnit unit) {
    const double scale = unit == TimeUnit::seconds ? 0.001 : 1.0;
    return QJsonObject{{"asr_text", asrText},
                       {"llm_text", formatted.text},
                       {"asr_provider", "pocketsphinx"},
                       {"llm_provider", formatted.formatterName},
                       {"asr_time", asrMs * scale},
                       {"llm_time", formatted.latencyMs * scale}};
}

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
        QJsonObject result = recognitionFields(asrText, asrMs, formatted, TimeUnit::seconds);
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

// ---------------------------------------------------------------- service

namespace {

SpeechServiceOptions withDefaults(SpeechServiceOptions options) {
    if (options.modelDir.isEmpty()) options.modelDir = QStringLiteral(POCKETSPHINX_MODEL_DIR);
    if (!options.logRequest) options.logRequest = [](const QString&, int) {};
    return options;
}

EnginePool::Options poolOptions(const SpeechServiceOptions& options) {
    return EnginePool::Options{options.modelDir, options.maxEngines, options.maxIdleEngines,
                               options.releaseDecoderAfter};
}

}  // namespace

SpeechService::SpeechService(BearerCheck check, SpeechServiceOptions options, QObject* parent)
    : QObject(parent),
      m_check(std::move(check)),
      m_options(withDefaults(std::move(options))),
      m_engines(poolOptions(m_options)),
      m_formatQueue(kFormatsAtOnce, kFormatsPerAccount) {
    refreshOllamaAvailability();
}

SpeechService::~SpeechService() {
    m_waiting.clear();
    m_stopping = true;
    // The sessions go first: each takes itself out of the registry this destructor is about to drop.
    const QList<StreamSession*> sessions = m_sessions.values();
    qDeleteAll(sessions);
}

QJsonObject SpeechService::healthProviders() const {
    QJsonObject providers{{"rules", true}};
    if (!m_options.ollamaBase.isEmpty()) providers.insert("ollama", m_ollamaUp);
    return providers;
}

void SpeechService::refreshOllamaAvailability() {
    if (m_options.ollamaBase.isEmpty()) return;
    const Clock::TimePoint checkedAt = now();
    if (m_ollamaCheckedAt && checkedAt - *m_ollamaCheckedAt < kOllamaRecheck) return;
    m_ollamaCheckedAt = checkedAt;
    // The probe below refuses such a server as well; the service's own log says why, once.
    const QString refusal = OllamaLLMFormatter::checkServer(m_options.ollamaBase).refusal;
    if (!refusal.isEmpty() && refusal != m_ollamaRefusal && m_options.log) m_options.log(refusal);
    m_ollamaRefusal = refusal;
    QPointer<SpeechService> self(this);
    [](QPointer<SpeechService> self, QString base, QString model) -> QCoro::Task<void> {
        OllamaLLMFormatter probe(base, model);
        const bool up = co_await probe.isAvailable();
        if (self) self->m_ollamaUp = up;
    }(self, m_options.ollamaBase, m_options.ollamaModel);
}

QCoro::Task<FormattingResult> SpeechService::formatText(QString text, QJsonObject context, QString style,
                                                        QString account) {
    QPointer<SpeechService> self(this);
    const AppContext app = RequestContext::appContextOf(context);
    VantroseSettings settings = RequestContext::settingsOf(context, style);
    if (!account.isEmpty() && m_options.accountSettings)
        settings.appInstructions = RequestContext::appInstructionsOf(m_options.accountSettings(account));
    refreshOllamaAvailability();
    if (m_ollamaUp) {
        try {
            OllamaLLMFormatter llm(m_options.ollamaBase, m_options.ollamaModel);
            FormattingResult result = co_await llm.format(text, app, settings);
            if (!result.text.trimmed().isEmpty()) co_return result;
        } catch (const std::exception&) {
            // The model failed this once; the rules still give the user a text.
            if (self) self->m_ollamaUp = false;
        }
    }
    // Off the service's thread: a long text with a large dictionary takes a while, and the
    // thread answers everyone else meanwhile. Awaited as a named future: a temporary one did not
    // live through the suspension (a corrupted heap).
    QFuture<FormattingResult> formatting =
        QtConcurrent::run([text, app, settings] { return RuleBasedFormatter().formatNow(text, app, settings); });
    FormattingResult formatted = co_await formatting;
    co_return formatted;
}

void SpeechService::addRoute(QHttpServer& server, const RouteLimit& limit, Handler handler) {
    // The route answers when its work is done, and the reply logs its route and status.
    const QString path = limit.path;
    const qsizetype maxBody = limit.maxBody;
    const QString tooLargeDetail = limit.tooLargeDetail;
    server.route(path, RouteLimits::method(limit),
                 [this, path, maxBody, tooLargeDetail, handler](const QHttpServerRequest& request,
                                                                QHttpServerResponder&& responder) {
                     const RequestClient client(responder.socket());
                     Reply finish = deferredReply(std::move(responder),
                                                  [this, path](int status) { m_options.logRequest(path, status); });
                     const ServiceReplies::CheckedBearer bearer = m_check(request.value("Authorization"));
                     if (bearer.fault) {
                         finish(ServiceReplies::storageFaultReply(*bearer.fault));
                         return;
                     }
                     if (!bearer.account) {
                         finish(errorReply(StatusCode::Unauthorized, QStringLiteral("Not authenticated")));
                         return;
                     }
                     if (request.body().size() > maxBody) {
                         finish(errorReply(StatusCode::PayloadTooLarge, tooLargeDetail));
                         return;
                     }
                     (void)readBodyAndHandle(request.body(), *bearer.account, client, std::move(finish), handler);
                 });
}

QCoro::Task<void> SpeechService::readBodyAndHandle(QByteArray body, QString account, RequestClient client, Reply finish,
                                                   Handler handler) {
    QPointer<SpeechService> self(this);
    // Off the service's thread: a body of megabytes (a recording, a text with a long dictionary)
    // takes a while to read, and the thread answers everyone else meanwhile.
    QFuture<QJsonDocument> reading = QtConcurrent::run([body] { return QJsonDocument::fromJson(body); });
    const QJsonDocument document = co_await reading;
    if (!self) co_return;
    if (!document.isObject()) {
        finish(errorReply(StatusCode::BadRequest, QStringLiteral("body is not a JSON object")));
        co_return;
    }
    if (client.hungUp()) co_return;  // nobody to answer
    (this->*handler)(document.object(), account, client, std::move(finish));
}

// ---------------------------------------------------------------- batch transcription

void SpeechService::transcribe(const QJsonObject& body, const QString& account, const RequestClient& client,
                               Reply finish) {
    if (!body.value("audio").isString()) {
        finish(errorReply(StatusCode::UnprocessableEntity, QStringLiteral("audio must be a Base64 string")));
        return;
    }
    const auto wav = QByteArray::fromBase64Encoding(body.value("audio").toString().toLatin1(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    if (!wav) {
        finish(errorReply(StatusCode::UnprocessableEntity, QStringLiteral("audio is not Base64")));
        return;
    }
    DecodedWav audio = decodeWav(*wav, m_options.maxAudioSamples);
    if (!audio.problem.isEmpty()) {
        finish(
            errorReply(audio.tooLong ? StatusCode::PayloadTooLarge : StatusCode::UnprocessableEntity, audio.problem));
        return;
    }
    bool wantsFormat = true;
    if (body.value("pipeline").isArray()) {
        const QJsonArray stages = body.value("pipeline").toArray();
        wantsFormat = stages.contains(QJsonValue(QStringLiteral("FORMAT")));
    }
    // The audio stays until its recognition ends, whether or not its client is still there: what
    // recognitions hold together is capped, so clients that hang up cannot stack up more.
    const auto samples = qint64(audio.samples.size());
    if (m_batchSamplesInFlight + samples > m_options.maxBatchAudioInFlight) {
        finish(errorReply(StatusCode::ServiceUnavailable,
                          QStringLiteral("too many transcriptions in progress; try again shortly")));
        return;
    }
    EngineLease lease = m_engines.acquire();
    if (!lease) {
        finish(errorReply(StatusCode::ServiceUnavailable, QStringLiteral("every recogniser is busy")));
        return;
    }
    m_batchSamplesInFlight += samples;
    (void)recogniseAndReply(std::move(lease), std::move(audio.samples), body.value("context").toObject(), wantsFormat,
                            account, client, std::move(finish));
}

QCoro::Task<void> SpeechService::recogniseAndReply(EngineLease lease, std::vector<float> samples, QJsonObject context,
                                                   bool wantsFormat, QString account, RequestClient client,
                                                   Reply finish) {
    QPointer<SpeechService> self(this);
    const Clock::TimePoint t0 = now();
    const auto inFlight = qScopeGuard([self, count = qint64(samples.size())] {
        if (self) self->m_batchSamplesInFlight -= count;
    });
    ASRResult recognised;
    try {
        lease->setBatchDeadline(m_options.batchDeadlineBase, m_options.batchDeadlinePerAudioSecond);
        // A client that hung up gives its recogniser, and the audio's share of the cap, back.
        lease->setBatchStop(client.goneFlag());
        recognised = co_await lease->transcribe(std::move(samples));
    } catch (const ASRError& error) {
        // Audio without words (silence, a tone, noise) is an empty result, not a failure.
        if (!error.isNoSpeechDetected()) {
            finish(jsonReply(QJsonObject{{"status", "ERROR"}, {"asr_text", "recogniser failed"}}));
            co_return;
        }
    } catch (const std::exception&) {
        finish(jsonReply(QJsonObject{{"status", "ERROR"}, {"asr_text", "recogniser failed"}}));
        co_return;
    }
    lease.reset();
    if (!self) co_return;
    const double asrMs = msSince(t0);
    const QString asrText = recognised.text.trimmed();
    if (asrText.isEmpty()) {
        finish(jsonReply(QJsonObject{{"status", "EMPTY"},
                                     {"asr_text", ""},
                                     {"asr_provider", "pocketsphinx"},
                                     {"asr_time", asrMs},
                                     {"total_time", msSince(t0)}}));
        co_return;
    }
    FormattingResult formatted;
    if (wantsFormat && !client.gone()) {
        formatted = co_await self->formatText(asrText, context, QString(), account);
        if (!self) co_return;
    }
    QJsonObject reply = recognitionFields(asrText, asrMs, formatted, TimeUnit::milliseconds);
    // A recording the recogniser could not finish in time is said to be partial, never passed
    // off as the whole.
    reply.insert("status", recognised.partial ? "PARTIAL" : "OK");
    reply.insert("total_time", msSince(t0));
    finish(jsonReply(reply));
}

// ---------------------------------------------------------------- formatting

void SpeechService::format(const QJsonObject& body, const QString& account, const RequestClient& client, Reply finish) {
    if (!body.value("text").isString()) {
        finish(errorReply(StatusCode::UnprocessableEntity, QStringLiteral("text is required")));
        return;
    }
    if (body.value("text").toString().size() > kMaxFormatText) {
        finish(errorReply(StatusCode::PayloadTooLarge,
                          QStringLiteral("text is longer than %1 characters").arg(kMaxFormatText)));
        return;
    }
    const bool queued = m_formatQueue.enqueue(
        account, client, [this, body, account, finish] { return formatAndReply(body, account, finish); });
    if (!queued)
        finish(ServiceReplies::storageFaultReply(
            {StatusCode::ServiceUnavailable, QStringLiteral("too many format requests in progress; try again shortly"),
             kFormatRetryAfterSeconds}));
}

QCoro::Task<void> SpeechService::formatAndReply(QJsonObject body, QString account, Reply finish) {
    QPointer<SpeechService> self(this);
    const FormattingResult formatted = co_await formatText(
        body.value("text").toString(), body.value("context").toObject(), body.value("style").toString(), account);
    if (!self) co_return;
    finish(jsonReply(QJsonObject{{"text", formatted.text},
                                 {"race_winner", formatted.formatterName},
                                 {"provider", formatted.formatterName},
                                 {"time_ms", formatted.latencyMs}}));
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
