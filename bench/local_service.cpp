// The local service under load, on its real recogniser:
//   EightStreams: eight streaming dictations of the same five-second sentence at once, each paced
//                 like a microphone, committed together. Goal: no word lost — every stream's text
//                 is the text one stream alone gets. Counters: differing streams, worst word
//                 error rate, commit → result p50/max.
//   IdleMemory:   the service process, started as scripts/run.sh starts it, after a signed-in
//                 client connected its stream and stayed idle. Goal: under 120 MB resident.
//   MemoryAfterBurst: the same process a minute after eight streams dictated at once (their
//                 connections stay open and idle, as the program's do). Goal: under 120 MB
//                 resident: the recognisers give their decoders back when idle.
//   ManyUploads:  the same process while 24 signed-in uploads of a ten-minute recording (26 MiB)
//                 are under way at once, each holding its last bytes back, and a minute after
//                 they end. Goals: under 200 MB above idle at the peak (uploads past the bodies'
//                 memory budget are told to come back later), under 120 MB resident a minute
//                 after. Counters: uploads admitted and refused.
//   HungUpFormatting: 200 format requests as costly as the route takes (the longest text, a
//                 dictionary past its cap), whose clients hang up once their bodies are sent, then
//                 the user's own short format request and a dictation (a transcription of the
//                 sentence, formatted). Goals: each answered within 3 s.
//   WaitingReconnects: eight streams drop right after a commit their recognisers are still
//                 working on; each client reconnects at once and, while it waits for its
//                 recogniser, floods empty frames. Goals: /health, asked every 20 ms meanwhile,
//                 under 100 ms each time; the peak under 50 MB above the one with the eight
//                 recognisers at work before the reconnects.
// Run: bench_local_service (needs flite and sox; each round takes the sentence's real length).
#include "Auth/AuthManager.h"
#include "Core/Cloud/StreamingTransport.h"
#include "Core/Cloud/WavEncoding.h"
#include "Foundation/Config.h"
#include "Foundation/StringShield.h"
#include "Foundation/UserDefaults.h"
#include "support/ConsentBrowser.h"
#include "support/SignedInService.h"
#include "support/SpeechFixture.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const QString kSentence = QStringLiteral(
    "please send the report to the team before the meeting tomorrow and bring the slides for the review");
constexpr std::size_t kChunkSamples = 640;  // 40 ms at 16 kHz
constexpr int kStreams = 8;

const std::vector<float>& recording() {
    static const std::vector<float> audio = [] {
        std::vector<float> a = SpeechFixture::silence(0.3);
        std::vector<float> speech = SpeechFixture::speak(kSentence);
        if (speech.empty()) return speech;
        a.insert(a.end(), speech.begin(), speech.end());
        a.resize((a.size() + 3200) / kChunkSamples * kChunkSamples, 0.0f);
        return a;
    }();
    return audio;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(std::lround(p * double(values.size() - 1))))];
}

struct Stream {
    std::unique_ptr<StreamingTransport> transport;
    QString raw;
    bool done = false;
    SteadyClock::time_point committedAt;
    double commitToResultMs = 0;
};

// Streams the recording on every transport at once, paced at the microphone's 40 ms a chunk, and
// commits them together. False when a result is missing at the deadline.
bool streamTogether(std::vector<Stream>& streams) {
    const std::vector<float>& audio = recording();
    for (Stream& s : streams) {
        s.raw.clear();
        s.done = false;
        s.transport->beginNewSession();
    }
    std::size_t at = 0;
    QTimer pace;
    pace.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pace, &QTimer::timeout, [&] {
        if (at >= audio.size()) return pace.stop();
        const std::vector<float> chunk(audio.begin() + long(at), audio.begin() + long(at + kChunkSamples));
        for (Stream& s : streams) s.transport->sendAudioChunk(chunk);
        at += kChunkSamples;
    });
    pace.start(40);
    if (!waitUntil([&] { return !pace.isActive(); }, 60s)) return false;
    for (Stream& s : streams) {
        s.committedAt = SteadyClock::now();
        s.transport->commit(QJsonObject{}, QStringLiteral("en"));
    }
    return waitUntil(
        [&] { return std::all_of(streams.begin(), streams.end(), [](const Stream& s) { return s.done; }); }, 20s);
}

std::vector<Stream> openStreams(const QString& base, const QString& accessToken, int count) {
    std::vector<Stream> streams(count);
    for (Stream& s : streams) {
        StreamingTransport::Credentials credentials{[] { return QStringLiteral("bench-device"); },
                                                    [accessToken]() -> std::optional<QString> { return accessToken; }};
        s.transport = std::make_unique<StreamingTransport>(base, StreamingTransport::Tuning{}, credentials);
        Stream* self = &s;
        s.transport->onFinalResult = [self](const QString& raw, const QString&, const QJsonObject&) {
            self->raw = raw;
            self->commitToResultMs =
                std::chrono::duration<double, std::milli>(SteadyClock::now() - self->committedAt).count();
            self->done = true;
        };
        s.transport->connect();
    }
    return streams;
}

bool allConnected(const std::vector<Stream>& streams) {
    return waitUntil(
        [&] {
            return std::all_of(streams.begin(), streams.end(), [](const Stream& s) {
                return s.transport->state() == StreamingTransport::State::connected;
            });
        },
        30s);
}

void BM_EightStreams(benchmark::State& state) {
    if (recording().empty()) return state.SkipWithError("flite and sox are needed");
    SignedInService service;
    if (!service.start(kStreams)) return state.SkipWithError("the service did not start or sign in");

    // What one stream alone gets from this audio: the reference for every concurrent one.
    std::vector<Stream> alone = openStreams(service.service->baseUrl(), service.accessToken, 1);
    if (!allConnected(alone) || !streamTogether(alone)) return state.SkipWithError("the single stream failed");
    const QString reference = alone.front().raw;
    const double referenceMs = alone.front().commitToResultMs;
    alone.clear();
    // Its recogniser back in the pool first: the eight take every recogniser the service has.
    if (!waitUntil([&] { return service.service->speech().openStreams() == 0; }, 30s))
        return state.SkipWithError("the single stream did not close");

    std::vector<Stream> streams = openStreams(service.service->baseUrl(), service.accessToken, kStreams);
    if (!allConnected(streams)) return state.SkipWithError("not every stream connected");
    int differing = 0;
    int missing = 0;
    double worstWer = 0;
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        // A result later than the transport's commit deadline counts as missing: the program
        // would send that dictation to the batch road.
        streamTogether(streams);
        state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - start).count());
        for (const Stream& s : streams) {
            if (!s.done) {
                ++missing;
                continue;
            }
            if (s.raw != reference) ++differing;
            worstWer = std::max(worstWer, SpeechFixture::wordErrorRate(kSentence, s.raw));
            latencies.push_back(s.commitToResultMs);
        }
    }
    if (latencies.empty()) return state.SkipWithError("no stream's result came");
    state.counters["streams"] = kStreams;
    state.counters["differing_streams"] = differing;
    state.counters["missing_results"] = missing;
    state.counters["reference_commit_to_result_ms"] = referenceMs;
    state.counters["worst_wer"] = worstWer;
    state.counters["reference_wer"] = SpeechFixture::wordErrorRate(kSentence, reference);
    state.counters["commit_to_result_p50_ms"] = percentile(latencies, 0.5);
    state.counters["commit_to_result_max_ms"] = *std::max_element(latencies.begin(), latencies.end());
}
BENCHMARK(BM_EightStreams)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A /proc/<pid>/status figure in MB ("VmRSS", "VmHWM").
double statusMegabytes(qint64 pid, const QByteArray& field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

double residentMegabytes(qint64 pid) { return statusMegabytes(pid, "VmRSS"); }

// The service as scripts/run.sh starts it, in a process of its own, with a signed-in client.
struct ServiceProcess {
    QTemporaryDir dataDir;
    QProcess process;
    QString base;
    SignedInService client;

    // An empty string when it started and signed in; otherwise what went wrong.
    QString start() {
        const QString portFile = dataDir.filePath("port");
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(
            QStringLiteral(VANTROSE_BINARY_DIR "/service/vantrose-service"),
            {"--port", "0", "--port-file", portFile, "--data-dir", dataDir.filePath("service"), "--ollama", ""});
        if (!process.waitForStarted(10000)) return QStringLiteral("the service did not start");
        QString port;
        waitUntil(
            [&] {
                QFile file(portFile);
                return file.open(QIODevice::ReadOnly) &&
                       !(port = QString::fromLatin1(file.readAll()).trimmed()).isEmpty();
            },
            20s);
        base = QStringLiteral("http://127.0.0.1:") + port;
        if (port.isEmpty() || !client.signIn(base, port.toInt()))
            return QStringLiteral("could not sign in to the service");
        return {};
    }
    double residentMb() const { return residentMegabytes(process.processId()); }
    double peakResidentMb() const { return statusMegabytes(process.processId(), "VmHWM"); }

    ~ServiceProcess() {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished();
        }
    }
};

void BM_IdleMemory(benchmark::State& state) {
    ServiceProcess service;
    if (const QString problem = service.start(); !problem.isEmpty())
        return state.SkipWithError(problem.toStdString().c_str());
    const double started = service.residentMb();

    // The program keeps one stream open while it waits for the key.
    StreamingTransport::Credentials credentials{
        [] { return QStringLiteral("bench-device"); },
        [token = service.client.accessToken]() -> std::optional<QString> { return token; }};
    StreamingTransport transport(service.base, StreamingTransport::Tuning{}, credentials);
    transport.connect();
    const bool connected = waitUntil([&] { return transport.state() == StreamingTransport::State::connected; }, 30s);
    double idle = 0;
    for (auto _ : state) {
        waitUntil([] { return false; }, 5s);  // let it settle: nothing happens meanwhile
        idle = service.residentMb();
    }
    transport.disconnect();
    if (!connected) return state.SkipWithError("the stream did not connect");
    state.counters["started_rss_mb"] = started;
    state.counters["idle_with_stream_rss_mb"] = idle;
}
BENCHMARK(BM_IdleMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MemoryAfterBurst(benchmark::State& state) {
    if (recording().empty()) return state.SkipWithError("flite and sox are needed");
    ServiceProcess service;
    if (const QString problem = service.start(); !problem.isEmpty())
        return state.SkipWithError(problem.toStdString().c_str());
    const double started = service.residentMb();
    std::vector<Stream> streams = openStreams(service.base, service.client.accessToken, kStreams);
    if (!allConnected(streams)) return state.SkipWithError("not every stream connected");
    double afterBurst = 0;
    double afterMinute = 0;
    int results = 0;
    for (auto _ : state) {
        streamTogether(streams);
        results = int(std::count_if(streams.begin(), streams.end(), [](const Stream& s) { return s.done; }));
        afterBurst = service.residentMb();
        waitUntil([] { return false; }, 60s);  // the streams stay open and idle meanwhile
        afterMinute = service.residentMb();
    }
    const double peak = service.peakResidentMb();
    for (Stream& s : streams) s.transport->disconnect();
    if (results < kStreams) return state.SkipWithError("not every stream got its result");
    state.counters["started_rss_mb"] = started;
    state.counters["burst_peak_rss_mb"] = peak;
    state.counters["after_burst_rss_mb"] = afterBurst;
    state.counters["minute_after_burst_rss_mb"] = afterMinute;
}
BENCHMARK(BM_MemoryAfterBurst)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ManyUploads(benchmark::State& state) {
    constexpr int kUploads = 24;
    constexpr qint64 kBody = qint64{26} * 1024 * 1024;
    ServiceProcess service;
    if (const QString problem = service.start(); !problem.isEmpty())
        return state.SkipWithError(problem.toStdString().c_str());
    waitUntil([] { return false; }, 2s);  // settled after the sign-in
    const double idle = service.residentMb();
    const double idlePeak = service.peakResidentMb();
    const QByteArray head = "POST " + StringShield::pathTranscribe().toLatin1() +
                            " HTTP/1.1\r\nHost: " + QUrl(service.base).authority().toLatin1() +
                            "\r\nAuthorization: Bearer " + service.client.accessToken.toLatin1() +
                            "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(kBody) +
                            "\r\n\r\n";
    const QByteArray piece(qsizetype{1024} * 1024, 'A');
    double peakAbove = 0;
    double minuteAfter = 0;
    int refused = 0;
    int admitted = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<QTcpSocket>> uploads;
        for (int i = 0; i < kUploads; ++i) {
            uploads.push_back(std::make_unique<QTcpSocket>());
            uploads.back()->connectToHost(QHostAddress::LocalHost, QUrl(service.base).port());
        }
        waitUntil(
            [&] {
                return std::all_of(uploads.begin(), uploads.end(),
                                   [](const auto& s) { return s->state() == QAbstractSocket::ConnectedState; });
            },
            10s);
        // Every upload sends all but its last kilobyte, a megabyte at a time, all together.
        std::vector<qint64> sent(kUploads, 0);
        for (int i = 0; i < kUploads; ++i) sent[i] = uploads[i]->write(head);
        const qint64 whole = head.size() + kBody - 1024;
        const auto finishedSending = [&](int i) {
            return sent[i] >= whole || uploads[i]->state() != QAbstractSocket::ConnectedState ||
                   uploads[i]->bytesAvailable() > 0;  // answered early: refused
        };
        waitUntil(
            [&] {
                bool all = true;
                for (int i = 0; i < kUploads; ++i) {
                    if (finishedSending(i)) continue;
                    all = false;
                    if (uploads[i]->bytesToWrite() < 4 * piece.size())
                        sent[i] +=
                            uploads[i]->write(piece.constData(), std::min<qint64>(piece.size(), whole - sent[i]));
                }
                return all;
            },
            120s);
        waitUntil([] { return false; }, 2s);
        peakAbove = service.peakResidentMb() - idlePeak;
        for (const auto& upload : uploads) {
            if (upload->bytesAvailable() > 0 && upload->peek(12).contains(" 503"))
                ++refused;
            else if (upload->state() == QAbstractSocket::ConnectedState)
                ++admitted;
        }
        uploads.clear();  // the clients give up
        waitUntil([] { return false; }, 60s);
        minuteAfter = service.residentMb();
    }
    state.counters["idle_rss_mb"] = idle;
    state.counters["peak_above_idle_mb"] = peakAbove;
    state.counters["minute_after_rss_mb"] = minuteAfter;
    state.counters["uploads_admitted"] = admitted;
    state.counters["uploads_refused"] = refused;
}
BENCHMARK(BM_ManyUploads)->Unit(benchmark::kMillisecond)->Iterations(1);

double millisecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

void BM_HungUpFormatting(benchmark::State& state) {
    constexpr int kRequests = 200;
    if (recording().empty()) return state.SkipWithError("flite and sox are needed");
    ServiceProcess service;
    if (const QString problem = service.start(); !problem.isEmpty())
        return state.SkipWithError(problem.toStdString().c_str());
    const QByteArray bearer = "Bearer " + service.client.accessToken.toLatin1();
    QJsonArray dictionary;
    for (int i = 0; i < 40000; ++i) dictionary.append(QStringLiteral("Word%1").arg(i));
    QString text;
    while (text.size() < 100000) text += QStringLiteral("please send word12 and word39999 to the team ");
    text.truncate(100000);
    const QByteArray body =
        QJsonDocument(QJsonObject{{"text", text}, {"context", QJsonObject{{"dictionary", dictionary}}}})
            .toJson(QJsonDocument::Compact);
    const QByteArray costly =
        "POST " + StringShield::pathFormat().toLatin1() +
        " HTTP/1.1\r\nHost: " + QUrl(service.base).authority().toLatin1() + "\r\nAuthorization: " + bearer +
        "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const QByteArray dictation =
        QJsonDocument(QJsonObject{{"audio", QString::fromLatin1(WavEncoding::wav(recording()).toBase64())},
                                  {"pipeline", QJsonArray{"ASR", "FORMAT"}}})
            .toJson(QJsonDocument::Compact);
    double formatMs = 0;
    double dictationMs = 0;
    bool answered = true;
    for (auto _ : state) {
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < kRequests; ++i) {
            clients.push_back(std::make_unique<QTcpSocket>());
            clients.back()->connectToHost(QHostAddress::LocalHost, QUrl(service.base).port());
            clients.back()->write(costly);
        }
        waitUntil(
            [&] {
                return std::all_of(clients.begin(), clients.end(),
                                   [](const auto& c) { return c->bytesToWrite() == 0; });
            },
            60s);
        clients.clear();  // they hang up
        const SteadyClock::time_point formatStart = SteadyClock::now();
        const HttpResult formatted = httpRequest("POST", QUrl(service.base + StringShield::pathFormat()),
                                                 R"({"text":"see you at noon"})", {{"Authorization", bearer}});
        formatMs = millisecondsSince(formatStart);
        const SteadyClock::time_point dictationStart = SteadyClock::now();
        const HttpResult transcribed = httpRequest("POST", QUrl(service.base + StringShield::pathTranscribe()),
                                                   dictation, {{"Authorization", bearer}});
        dictationMs = millisecondsSince(dictationStart);
        answered = answered && formatted.status == 200 && transcribed.status == 200;
    }
    state.counters["owner_format_ms"] = formatMs;
    state.counters["dictation_ms"] = dictationMs;
    state.counters["unanswered"] = answered ? 0 : 1;
}
BENCHMARK(BM_HungUpFormatting)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_WaitingReconnects(benchmark::State& state) {
    if (recording().empty()) return state.SkipWithError("flite and sox are needed");
    ServiceProcess service;
    if (const QString problem = service.start(); !problem.isEmpty())
        return state.SkipWithError(problem.toStdString().c_str());
    waitUntil([] { return false; }, 2s);  // settled after the sign-in
    const double idlePeak = service.peakResidentMb();
    const QByteArray bearer = "Bearer " + service.client.accessToken.toLatin1();
    QUrl streamUrl(service.base + StringShield::pathWSTranscribe());
    streamUrl.setScheme(QStringLiteral("ws"));
    QNetworkRequest request(streamUrl);
    request.setRawHeader("Authorization", bearer);
    // Long enough that each recogniser is still at work when its stream drops.
    std::vector<float> longer;
    while (longer.size() < std::size_t{16000} * 20) longer.insert(longer.end(), recording().begin(), recording().end());
    const QByteArray pcm = WavEncoding::int16Data(longer);
    double worstHealthMs = 0;
    double busyPeak = 0;
    int heard = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<QWebSocket>> dropping;
        int hearing = 0;  // streams whose recogniser sent a partial result: loaded and at work
        for (int i = 0; i < kStreams; ++i) {
            dropping.push_back(std::make_unique<QWebSocket>());
            QWebSocket* socket = dropping.back().get();
            auto heard = std::make_shared<bool>(false);
            QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [&hearing, heard](const QString& text) {
                if (*heard || !text.contains(QStringLiteral("\"partial\""))) return;
                *heard = true;
                ++hearing;
            });
            socket->open(request);
        }
        waitUntil(
            [&] {
                return std::all_of(dropping.begin(), dropping.end(),
                                   [](const auto& s) { return s->state() == QAbstractSocket::ConnectedState; });
            },
            30s);
        for (const auto& socket : dropping)
            for (qsizetype at = 0; at < pcm.size(); at += 1280) socket->sendBinaryMessage(pcm.mid(at, 1280));
        waitUntil([&] { return hearing == kStreams; }, 20s);
        heard = hearing;
        for (const auto& socket : dropping) {
            socket->sendTextMessage(QStringLiteral(R"({"type":"commit","context":{}})"));
            socket->flush();
            socket->abort();
        }
        busyPeak = service.peakResidentMb();  // with eight recognisers loaded
        std::vector<std::unique_ptr<QWebSocket>> reconnects;
        for (int i = 0; i < kStreams; ++i) {
            reconnects.push_back(std::make_unique<QWebSocket>());
            QWebSocket* socket = reconnects.back().get();
            QObject::connect(socket, &QWebSocket::connected, socket, [socket] {
                for (int frame = 0; frame < 100000 && socket->state() == QAbstractSocket::ConnectedState; ++frame) {
                    socket->sendBinaryMessage(QByteArray());
                    if (frame % 1000 == 0) socket->flush();
                }
            });
            socket->open(request);
        }
        // /health, as the program's ping asks it, while they wait, flood and are dealt with.
        const SteadyClock::time_point until = SteadyClock::now() + 10s;
        while (SteadyClock::now() < until) {
            const SteadyClock::time_point asked = SteadyClock::now();
            if (httpRequest("GET", QUrl(service.base + StringShield::pathHealth())).status == 200)
                worstHealthMs = std::max(worstHealthMs, millisecondsSince(asked));
            else
                worstHealthMs = std::max(worstHealthMs, 1e6);
            waitUntil([] { return false; }, 20ms);
        }
    }
    state.counters["worst_health_ms"] = worstHealthMs;
    state.counters["busy_peak_above_idle_mb"] = busyPeak - idlePeak;
    state.counters["recognisers_at_work"] = heard;
    state.counters["flood_peak_above_busy_mb"] = service.peakResidentMb() - busyPeak;
}
BENCHMARK(BM_WaitingReconnects)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
