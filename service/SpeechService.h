#pragma once

#include "Core/ASR/PocketSphinxASR.h"
#include "Core/Formatting/OllamaLLMFormatter.h"
#include "EnginePool.h"
#include "FormatQueue.h"
#include "Foundation/Clock.h"
#include "RequestClient.h"
#include "RouteLimits.h"
#include "ServiceReplies.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWebSocket>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QHttpServer;
class QHttpServerResponse;
struct FormattingResult;

// Checks an "Authorization" header value against the store.
using BearerCheck = std::function<ServiceReplies::CheckedBearer(const QByteArray& authorization)>;

struct SpeechServiceOptions {
    QString modelDir;    // the on-device recogniser's model
    QString ollamaBase;  // empty: formatting by the rules only
    QString ollamaModel = QStringLiteral("llama3.2:3b");
    // A completion the model has not answered in this long is formatted by the rules instead.
    std::chrono::milliseconds ollamaRequestTimeout = OllamaLLMFormatter::kRequestTimeout;
    int maxEngines = 8;                      // recognisers in use at once (each holds a decoder)
    int maxIdleEngines = 1;                  // kept between dictations
    qint64 maxAudioSamples = 16000LL * 600;  // ten minutes at 16 kHz
    // Audio all batch recognitions under way may hold, until each one ends (two ten-minute
    // recordings); past it a transcription is answered 503.
    qint64 maxBatchAudioInFlight = 2 * 16000LL * 600;
    // A socket that sends no audio this long is closed.
    std::chrono::milliseconds streamIdleTimeout = std::chrono::minutes(2);
    // While a dictation is open, each window of this length must bring at least minAudioRate
    // seconds of audio a second (a microphone brings one): a stream that trickles a few bytes at
    // a time would hold a recogniser for ever. Closed with 1008 and an error saying so.
    std::chrono::milliseconds audioRateWindow = std::chrono::seconds(10);
    double minAudioRate = 0.1;
    // One dictation may stay open this long (ten minutes of audio spoken at its pace, and room),
    // closed with 1008 after it; a stream this long, between dictations, is closed with 1001 and
    // the program connects afresh at its next dictation.
    std::chrono::milliseconds longestDictation = std::chrono::minutes(11);
    std::chrono::milliseconds longestStream = std::chrono::minutes(30);
    // A dictation's audio may run this far ahead of the time since it began: the program sends
    // what it held while connecting at once, then at the microphone's pace. Past it: 1008.
    std::chrono::milliseconds maxAudioAhead = std::chrono::seconds(30);
    // Messages of any kind a stream may send a second, on average over audioRateWindow (a
    // microphone brings 25 chunks a second). Past it: 1008.
    int maxMessagesPerSecond = 250;
    // Replies waiting to be written to one stream's client: one that reads none is let go.
    qint64 maxQueuedReplyBytes = qint64{1} << 20;
    // A recogniser unused this long lets its decoder go; the next dictation loads it again.
    std::chrono::milliseconds releaseDecoderAfter = std::chrono::seconds(30);
    // A transcription is decoded whole unless it outlasts this, plus batchDeadlinePerAudioSecond
    // for every second of its audio: then the text so far, marked partial.
    std::chrono::milliseconds batchDeadlineBase = PocketSphinxASR::kBatchDeadlineBase;
    double batchDeadlinePerAudioSecond = PocketSphinxASR::kBatchDeadlinePerAudioSecond;
    // A client that reconnects while its dropped stream still holds a recogniser waits this long
    // for it (its audio kept meanwhile), then is answered that every recogniser is busy.
    std::chrono::milliseconds reconnectWait = std::chrono::seconds(15);
    // Route and status of each request; never its content.
    std::function<void(const QString& route, int status)> logRequest;
    // The service's own events (a language-model server it will not use).
    std::function<void(const QString& line)> log;
    // The settings copy an account synced (null when none), for the voice style it chose for
    // each application. None: formatting without them.
    std::function<QJsonValue(const QString& account)> accountSettings;
};

// The speech side of the service: batch transcription, streaming transcription over a
// WebSocket, and formatting, all on the program's own recogniser and formatters.
class SpeechService : public QObject {
    Q_OBJECT
public:
    // Answers a request once (later calls do nothing); each route's handler gets one.
    using Reply = std::function<void(QHttpServerResponse)>;

    SpeechService(BearerCheck check, SpeechServiceOptions options, QObject* parent = nullptr);
    ~SpeechService() override;

    // A route answered with a JSON body: the bearer and the body (within the route's cap) are
    // checked before the handler runs, and it answers through `finish` when its work is done;
    // `client` tells whether anyone still waits for that answer.
    using Handler = void (SpeechService::*)(const QJsonObject& body, const QString& account,
                                            const RequestClient& client, Reply finish);
    // Adds the route `limit` names, answered by `handler`.
    void addRoute(QHttpServer& server, const RouteLimit& limit, Handler handler);
    // Takes a socket the server accepted; checks its path and bearer itself.
    void acceptWebSocket(std::unique_ptr<QWebSocket> socket);
    // The formatter providers block the health reply carries: name -> up.
    QJsonObject healthProviders() const;

    int openStreams() const { return m_openStreams; }
    int enginesInUse() const { return m_engines.inUse(); }
    const EnginePool& engines() const { return m_engines; }

    // The service's formatting of a recognised text with a request's context object, in the
    // voice style `account` chose for the context's application.
    QCoro::Task<FormattingResult> formatText(QString text, QJsonObject context, QString style, QString account);

    // The routes' handlers (VantroseService's table names them).
    void transcribe(const QJsonObject& body, const QString& account, const RequestClient& client, Reply finish);
    void format(const QJsonObject& body, const QString& account, const RequestClient& client, Reply finish);

    // The formatting route's requests waiting or running; a dictation's own formatting is not here.
    const FormatQueue& formatQueue() const { return m_formatQueue; }

private:
    class StreamSession;
    friend class StreamSession;
    // A message a stream's client sent before its session began.
    struct Frame {
        bool binary = false;
        QByteArray bytes;
    };
    // A reconnect waiting for the recogniser its own closed stream is giving back.
    struct WaitingStream {
        std::unique_ptr<QWebSocket> socket;
        QString account;
        QList<Frame> frames;
        qsizetype bytes = 0;  // the frames' bytes, and a cost for each frame
        QTimer expiry;        // refused when it fires
    };

    void startSession(std::unique_ptr<QWebSocket> socket, EngineLease lease, const QString& account,
                      const QList<Frame>& frames);
    void refuseBusy(std::unique_ptr<QWebSocket> socket);
    void waitForRecogniser(std::unique_ptr<QWebSocket> socket, const QString& account);
    void dropWaiting(WaitingStream* stream, bool refuse);
    void serveWaiting();
    // The one holder of a stream's recogniser, shared with that stream's work in flight; when the
    // last goes, the recogniser is back and a waiting stream may take it. `releasing` is set once
    // the stream closed with work still holding it.
    std::shared_ptr<EngineLease> holdLease(EngineLease lease, const QString& account, std::shared_ptr<bool> releasing);

    // Reads a route's body and hands it to the route's handler.
    QCoro::Task<void> readBodyAndHandle(QByteArray body, QString account, RequestClient client, Reply finish,
                                        Handler handler);
    // Their work once the request is accepted; each answers when it is done.
    QCoro::Task<void> recogniseAndReply(EngineLease lease, std::vector<float> samples, QJsonObject context,
                                        bool wantsFormat, QString account, RequestClient client, Reply finish);
    QCoro::Task<void> formatAndReply(QJsonObject body, QString account, Reply finish);

    void refreshOllamaAvailability();

    BearerCheck m_check;
    SpeechServiceOptions m_options;
    EnginePool m_engines;
    FormatQueue m_formatQueue;
    int m_openStreams = 0;
    qint64 m_batchSamplesInFlight = 0;
    // Open sessions by id: the recogniser's worker reaches a session only through this, on the
    // service's thread, so a partial that arrives after its session closed finds nothing.
    QHash<quint64, StreamSession*> m_sessions;
    // Recognisers that closed streams are still giving back, by account.
    QHash<QString, int> m_releasing;
    std::vector<std::unique_ptr<WaitingStream>> m_waiting;
    bool m_stopping = false;
    quint64 m_nextSessionId = 1;
    bool m_ollamaUp = false;
    std::optional<Clock::TimePoint> m_ollamaCheckedAt;  // none: never asked
    QString m_ollamaRefusal;                            // the last refusal logged
};
