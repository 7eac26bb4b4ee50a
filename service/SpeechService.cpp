#include "SpeechService.h"

#include "RequestContext.h"
#include "RouteLimits.h"
#include "ServiceReplies.h"
#include "SpeechResults.h"
#include "WavDecoding.h"

#include "Core/ASR/ASRError.h"
#include "Core/ASR/PocketSphinxASR.h"
#include "Core/Formatting/FormattingResult.h"
#include "Core/Formatting/OllamaLLMFormatter.h"
#include "Core/Formatting/RuleBasedFormatter.h"
#include "Foundation/Clock.h"
#include "Foundation/StringShield.h"
#include "Models/VantroseSettings.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QScopeGuard>
#include <QTcpSocket>

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>
#include <utility>

namespace {

using StatusCode = QHttpServerResponse::StatusCode;
using ServiceReplies::errorReply;

constexpr auto kOllamaRecheck = std::chrono::seconds(30);
// The longest text the formatter takes (an hour of speech).
constexpr qsizetype kMaxFormatText = 100000;
// The formatting route's requests formatted at once, and how many one account may have waiting or
// running (the program sends one per dictation).
constexpr int kFormatsAtOnce = 2, kFormatsPerAccount = 16, kFormatRetryAfterSeconds = 2;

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

}  // namespace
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
            llm.setRequestTimeout(m_options.ollamaRequestTimeout);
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
    QJsonObject reply =
        SpeechResults::recognitionFields(asrText, asrMs, formatted, SpeechResults::TimeUnit::milliseconds);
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
