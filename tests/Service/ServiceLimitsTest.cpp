// What the local service holds on to for its clients, and for how long: analytics within their
// quota, sign-in sessions that end when a refresh token turns up twice, recognisers held only by
// streams that send audio, and decoders given back when idle.
#include "VantroseService.h"

#include "Core/Cloud/WavEncoding.h"
#include "Foundation/Config.h"
#include "Foundation/StringShield.h"
#include "support/ConsentBrowser.h"
#include "support/LocalService.h"
#include "support/SpeechFixture.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Headers = QList<QPair<QByteArray, QByteArray>>;

QByteArray bearer(const QString& token) { return "Bearer " + token.toLatin1(); }

QByteArray json(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

QJsonObject eventsBody(int count) {
    QJsonArray events;
    for (int i = 0; i < count; ++i)
        events.append(
            QJsonObject{{"event", "dictation_completed"}, {"device_id", "dev"}, {"timestamp", "2026-12-10T10:00:00Z"}});
    return QJsonObject{{"events", events}};
}

// Quiet noise: audio the recogniser takes without finding words in it.
std::vector<float> noise(double seconds) {
    std::vector<float> samples(static_cast<size_t>(seconds * 16000));
    unsigned state = 12345;
    for (float& s : samples) {
        state = state * 1103515245u + 12345u;
        s = (float((state >> 16) & 0x7fff) / 32768.0f - 0.5f) * 0.02f;
    }
    return samples;
}

QByteArray noisePcm(double seconds) { return WavEncoding::int16Data(noise(seconds)); }

struct Tokens {
    QString access;
    QString refresh;
};

// A raw streaming client: what it is told to send, what comes back, how it was closed.
struct StreamClient {
    QWebSocket socket;
    QList<QJsonObject> messages;
    int closeCode = -1;
    QString closeReason;
    QTimer pinger;

    StreamClient(const QString& base, const QByteArray& authorization) {
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [this](const QString& text) { messages << QJsonDocument::fromJson(text.toUtf8()).object(); });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] {
            closeCode = socket.closeCode();
            closeReason = socket.closeReason();
        });
        QObject::connect(&pinger, &QTimer::timeout, [this] { socket.sendTextMessage(R"({"type":"ping"})"); });
        QUrl url(base + StringShield::pathWSTranscribe());
        url.setScheme("ws");
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", authorization);
        socket.open(request);
    }
    // Closed and let go before it is destroyed: a QWebSocket destroyed while open leaks its
    // closing reason inside Qt.
    ~StreamClient() {
        if (socket.state() == QAbstractSocket::UnconnectedState) return;
        socket.close();
        waitUntil([this] { return socket.state() == QAbstractSocket::UnconnectedState; });
    }
    StreamClient(const StreamClient&) = delete;
    StreamClient& operator=(const StreamClient&) = delete;
    bool open() {
        return waitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState || closeCode >= 0; }) &&
               closeCode < 0;
    }
    bool closed(std::chrono::milliseconds within = kDefaultWait) {
        return waitUntil([this] { return closeCode >= 0; }, within);
    }
    // A result may wait for the recogniser's model to load: seconds under the sanitizers on a busy machine.
    bool received(const char* type, std::chrono::milliseconds within = testDeadline(60s)) {
        return waitUntil(
            [&] {
                return std::any_of(messages.begin(), messages.end(),
                                   [&](const QJsonObject& m) { return m.value("type") == QLatin1String(type); });
            },
            within);
    }
    void send(const QByteArray& pcm) {
        for (qsizetype at = 0; at < pcm.size(); at += 1280) socket.sendBinaryMessage(pcm.mid(at, 1280));
    }
    void sendText(const char* text) { socket.sendTextMessage(QString::fromLatin1(text)); }
};

class ServiceLimitsTest : public ::testing::Test {
protected:
    void start(SpeechServiceOptions speech = {}) {
        ASSERT_TRUE(dataDir.isValid());
        ServiceOptions options = localServiceOptions(dataDir.path());
        speech.ollamaBase.clear();
        scaleRecogniserLimits(speech);
        options.speech = speech;
        service = startLocalService(options);
        ASSERT_NE(service, nullptr);
    }

    QUrl url(const QString& path) const { return QUrl(service->baseUrl() + path); }

    // The program's sign-in, done by hand: a PKCE challenge, the consent page, the code exchange.
    Tokens signIn() {
        const QString verifier = QStringLiteral("verifier-%1").arg(++signIns).leftJustified(43, 'v');
        QString error;
        const QUrl callback = acceptConsent(localConsentPage(*service, verifier), &error, service->port());
        EXPECT_TRUE(callback.isValid()) << error.toStdString();
        const HttpResult exchanged =
            httpRequest("POST", url(StringShield::pathAuthToken()),
                        json({{"code", QUrlQuery(callback).queryItemValue("code")}, {"code_verifier", verifier}}));
        EXPECT_EQ(exchanged.status, 200) << exchanged.body.toStdString();
        const QJsonObject tokens = exchanged.json().value("tokens").toObject();
        return {tokens.value("access_token").toString(), tokens.value("refresh_token").toString()};
    }

    HttpResult postEvents(const QByteArray& device, int count, const QString& access = {}) {
        Headers headers{{"X-Device-ID", device}};
        if (!access.isEmpty()) headers.append({"Authorization", bearer(access)});
        return httpRequest("POST", url(StringShield::pathEvents()), json(eventsBody(count)), headers);
    }

    HttpResult refresh(const QString& token) {
        return httpRequest("POST", url("/auth/refresh"), json({{"refresh_token", token}}));
    }

    // A stream refused at the door: every recogniser is taken. (The service closes it with 1013,
    // "try again later"; Qt's client reports that code as a protocol error.)
    void expectRefused(const QByteArray& authorization) {
        const int open = service->speech().openStreams();
        StreamClient refused(service->baseUrl(), authorization);
        ASSERT_TRUE(refused.closed());
        EXPECT_NE(refused.closeCode, 1000);
        EXPECT_NE(refused.closeCode, 1001);
        EXPECT_EQ(service->speech().openStreams(), open);
    }

    // Every stream closed and every recogniser back, with no count below zero on the way.
    bool allRecognisersBack() {
        int lowest = 0;
        const bool back = waitUntil(
            [&] {
                lowest = std::min(lowest, service->speech().enginesInUse());
                return service->speech().openStreams() == 0 && service->speech().enginesInUse() == 0;
            },
            testDeadline(20s));
        EXPECT_GE(lowest, 0);
        return back && lowest == 0 && service->speech().engines().consistent();
    }

    QTemporaryDir dataDir;
    std::unique_ptr<VantroseService> service;
    int signIns = 0;
};

// Anonymous batches (anyone on this computer may send them) fill a budget of their own: the
// signed-in user's device and store quotas stay whole, and the other way round.
TEST_F(ServiceLimitsTest, AnalyticsOverTheirQuotaAreRefusedClearly) {
    start();
    const QString access = signIn().access;
    service->store().setEventLimits({std::chrono::days(30), 5, qint64{1} << 30, 8, qint64{1} << 30});
    struct Post {
        QByteArray device;
        bool signedIn;
        int events;
        int status;
        QString detail;
    };
    const Post posts[] = {
        {"dev-1", false, 3, 200, {}},
        {"dev-1", false, 3, 429, "analytics quota of this device is full"},
        {"dev-1", true, 5, 200, {}},  // the same device, signed in
        {"dev-1", true, 1, 429, "analytics quota of this device is full"},
        {"dev-2", false, 5, 200, {}},
        {"dev-3", false, 1, 429, "analytics storage is full"},
        {"dev-3", true, 3, 200, {}},
        {"dev-4", true, 1, 429, "analytics storage is full"},
    };
    for (const Post& post : posts) {
        const HttpResult reply = postEvents(post.device, post.events, post.signedIn ? access : QString());
        EXPECT_EQ(reply.status, post.status) << post.device.toStdString() << " " << post.signedIn << " " << post.events;
        if (!post.detail.isEmpty()) {
            EXPECT_EQ(reply.json().value("detail").toString(), post.detail);
        }
    }
    EXPECT_EQ(service->store().eventCount(), 16);
}

TEST_F(ServiceLimitsTest, SigningOutTakesTheSessionsEventsAlong) {
    start();
    const Tokens tokens = signIn();
    ASSERT_EQ(postEvents("dev-1", 2, tokens.access).status, 200);
    ASSERT_EQ(postEvents("dev-1", 3).status, 200);  // anonymous: not the session's
    ASSERT_EQ(service->store().eventCount(), 5);
    ASSERT_EQ(httpRequest("POST", url("/auth/logout"), {}, {{"Authorization", bearer(tokens.access)}}).status, 200);
    EXPECT_EQ(service->store().eventCount(), 3);
}

TEST_F(ServiceLimitsTest, ARotatedRefreshTokenPresentedAgainEndsTheSession) {
    start();
    const Tokens first = signIn();
    const Tokens other = signIn();  // another sign-in of the same account lives on
    const HttpResult rotated = refresh(first.refresh);
    ASSERT_EQ(rotated.status, 200);
    const QString access = rotated.json()["tokens"].toObject()["access_token"].toString();
    const QString next = rotated.json()["tokens"].toObject()["refresh_token"].toString();
    ASSERT_EQ(postEvents("dev-1", 2, access).status, 200);
    const Headers withAccess{{"Authorization", bearer(access)}};
    ASSERT_EQ(httpRequest("GET", url("/settings"), {}, withAccess).status, 200);

    // Someone copied the first refresh token: it comes back after its rotation.
    const HttpResult reused = refresh(first.refresh);
    EXPECT_EQ(reused.status, 401);
    EXPECT_TRUE(reused.json().value("detail").isString());
    EXPECT_EQ(httpRequest("GET", url("/settings"), {}, withAccess).status, 401);
    EXPECT_EQ(refresh(next).status, 401);
    EXPECT_EQ(service->store().eventCount(), 0);

    EXPECT_EQ(httpRequest("GET", url("/settings"), {}, {{"Authorization", bearer(other.access)}}).status, 200);
    EXPECT_EQ(refresh(other.refresh).status, 200);
}

TEST_F(ServiceLimitsTest, SilenceOrAToneInABatchIsAnEmptyResult) {
    start();
    const Tokens tokens = signIn();
    std::vector<float> tone(32000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * float(std::sin(2 * M_PI * 440.0 * double(i) / 16000.0));
    struct Case {
        const char* name;
        std::vector<float> samples;
    };
    const Case cases[] = {{"silence", std::vector<float>(32000, 0.0f)}, {"a 440 Hz tone", tone}};
    for (const Case& c : cases) {
        const QByteArray body = json({{"audio", QString::fromLatin1(WavEncoding::wav(c.samples).toBase64())},
                                      {"pipeline", QJsonArray{"TRANSCRIBE", "FORMAT"}},
                                      {"language", QJsonArray{"en"}}});
        const HttpResult reply = httpRequest("POST", url(StringShield::pathTranscribe()), body,
                                             {{"Authorization", bearer(tokens.access)}, {"X-Device-ID", "dev-1"}});
        EXPECT_EQ(reply.status, 200) << c.name;
        EXPECT_EQ(reply.json().value("status").toString(), "EMPTY") << c.name << ": " << reply.body.toStdString();
        EXPECT_EQ(reply.json().value("asr_text").toString(), "") << c.name;
    }
    EXPECT_TRUE(allRecognisersBack());
}

TEST_F(ServiceLimitsTest, OnlyAudioKeepsAStreamAndItsRecogniser) {
    SpeechServiceOptions speech;
    speech.maxEngines = 2;
    // The pinging clients must hold both recognisers until the third is refused, and the talking
    // one's audio must keep coming within it: a wait's, scaled like one.
    speech.streamIdleTimeout = testDeadline(std::chrono::milliseconds(1500));
    start(speech);
    const QByteArray authorization = bearer(signIn().access);

    // Two clients that only ping take every recogniser for a while...
    std::vector<std::unique_ptr<StreamClient>> pinging;
    for (int i = 0; i < 2; ++i) {
        pinging.push_back(std::make_unique<StreamClient>(service->baseUrl(), authorization));
        ASSERT_TRUE(pinging.back()->open());
        pinging.back()->pinger.start(200);
    }
    expectRefused(authorization);

    // ...but are closed as idle all the same, as going away: the program connects afresh.
    for (auto& client : pinging) {
        ASSERT_TRUE(client->closed(testDeadline(10s)));
        EXPECT_EQ(client->closeCode, 1001);
        EXPECT_TRUE(client->received("pong", 0ms));
    }
    EXPECT_TRUE(allRecognisersBack());

    // A client that sends audio stays past the idle time.
    StreamClient talking(service->baseUrl(), authorization);
    ASSERT_TRUE(talking.open());
    QTimer speaking;
    QObject::connect(&speaking, &QTimer::timeout, [&] { talking.send(noisePcm(0.2)); });
    speaking.start(200);
    EXPECT_FALSE(talking.closed(2 * speech.streamIdleTimeout));
    speaking.stop();
    EXPECT_TRUE(talking.closed(testDeadline(10s)));
    EXPECT_TRUE(allRecognisersBack());
}

// A stream holds a recogniser only while it dictates at a microphone's pace: audio that
// trickles in, a dictation that goes on past its longest, or a stream past its longest life is
// closed with a reason, and the recogniser goes back. A stream that is always dictating (the next
// dictation begins as the last is answered) ends past its life too, after an answer.
TEST_F(ServiceLimitsTest, AStreamThatTricklesOrOutlivesItsLimitsIsClosed) {
    enum class Sends { trickle, speech, pings, dictations };
    const struct {
        const char* name;
        Sends sends;
        std::chrono::milliseconds SpeechServiceOptions::*limit;
        int closeCode;
        const char* reason;
        const char* error;  // the fatal error sent first, if any
    } cases[] = {
        {"a sample every 100 ms", Sends::trickle, &SpeechServiceOptions::audioRateWindow, 1008, "audio too slow",
         "audio arrives too slowly"},
        {"a dictation past its longest", Sends::speech, &SpeechServiceOptions::longestDictation, 1008,
         "dictation too long", "the dictation went on too long"},
        {"a stream past its longest life", Sends::pings, &SpeechServiceOptions::longestStream, 1001,
         "stream lifetime reached", nullptr},
        {"a stream dictating without a pause past its longest life", Sends::dictations,
         &SpeechServiceOptions::longestStream, 1001, "stream lifetime reached", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpeechServiceOptions speech;
        speech.*c.limit = 1500ms;
        start(speech);
        StreamClient client(service->baseUrl(), bearer(signIn().access));
        ASSERT_TRUE(client.open());
        QTimer sending;
        int ticks = 0;
        QObject::connect(&sending, &QTimer::timeout, [&] {
            switch (c.sends) {
            case Sends::trickle: client.socket.sendBinaryMessage(QByteArray(2, '\1')); break;
            case Sends::speech: client.send(noisePcm(0.1)); break;
            case Sends::pings: client.sendText(R"({"type":"ping"})"); break;
            case Sends::dictations:
                client.send(noisePcm(0.1));
                if (++ticks % 5 == 0) client.sendText(R"({"type":"commit"})");
                break;
            }
        });
        if (c.sends == Sends::dictations)
            QObject::connect(&client.socket, &QWebSocket::textMessageReceived, [&](const QString& text) {
                if (text.contains(QLatin1String("\"result\""))) client.send(noisePcm(0.1));
            });
        sending.start(100);
        ASSERT_TRUE(client.closed(testDeadline(15s)));
        sending.stop();
        EXPECT_EQ(client.closeCode, c.closeCode);
        EXPECT_EQ(client.closeReason, c.reason);
        if (c.error) {
            const auto error = std::find_if(client.messages.begin(), client.messages.end(),
                                            [](const QJsonObject& m) { return m.value("type") == "error"; });
            ASSERT_NE(error, client.messages.end());
            EXPECT_EQ(error->value("message").toString(), c.error);
            EXPECT_TRUE(error->value("is_fatal").toBool());
        }
        EXPECT_TRUE(allRecognisersBack());
    }
}

// A stream that sends audio far faster than anyone speaks, or floods it with messages however
// small, is closed with a reason; the service goes on answering, and the recogniser goes back.
TEST_F(ServiceLimitsTest, AStreamThatSendsFasterThanAnyoneSpeaksIsClosed) {
    enum class Sends { minuteOfAudio, tinyFrames, commits };
    const struct {
        const char* name;
        Sends sends;
        const char* reason;
        const char* error;
    } cases[] = {
        {"a minute of audio at once", Sends::minuteOfAudio, "audio ahead of time",
         "audio arrives faster than it is spoken"},
        {"audio in 2-byte frames", Sends::tinyFrames, "too many messages", "too many messages"},
        {"commit after commit", Sends::commits, nullptr, nullptr},
    };
    start();
    const QByteArray authorization = bearer(signIn().access);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamClient client(service->baseUrl(), authorization);
        ASSERT_TRUE(client.open());
        switch (c.sends) {
        case Sends::minuteOfAudio: client.send(noisePcm(60.0)); break;
        case Sends::tinyFrames:
            for (int i = 0; i < 10000; ++i) client.socket.sendBinaryMessage(QByteArray(2, '\1'));
            break;
        case Sends::commits:
            for (int i = 0; i < 10000; ++i) client.sendText(R"({"type":"commit","context":{}})");
            break;
        }
        ASSERT_TRUE(client.closed(testDeadline(30s)));
        EXPECT_EQ(httpRequest("GET", url(StringShield::pathHealth())).status, 200);
        EXPECT_TRUE(allRecognisersBack());
        // A flood of commits still has thousands of answers on their way when it is closed, and
        // the close does not always get past them; the close itself is what must happen.
        if (!c.reason) continue;
        EXPECT_EQ(client.closeCode, 1008);
        EXPECT_EQ(client.closeReason, c.reason);
        const auto error = std::find_if(client.messages.begin(), client.messages.end(), [](const QJsonObject& m) {
            return m.value("type") == "error" && m.value("is_fatal").toBool();
        });
        ASSERT_NE(error, client.messages.end());
        EXPECT_EQ(error->value("message").toString(), c.error);
    }
}

// A client that hangs up once its upload is sent leaves its recognition running: the audio of
// the recognitions under way still counts against their cap until each one ends, so uploads
// that hang up cannot stack up recognitions without end.
TEST_F(ServiceLimitsTest, AnUploadWhoseClientHungUpStillCountsUntilItsRecognitionEnds) {
    SpeechServiceOptions speech;
    speech.maxBatchAudioInFlight = 16000LL * 60;
    start(speech);
    const QString access = signIn().access;
    const auto upload = [](double seconds) {
        return json({{"audio", QString::fromLatin1(WavEncoding::wav(noise(seconds)).toBase64())}});
    };
    const QByteArray first = upload(50.0);
    QTcpSocket hangingUp;
    hangingUp.connectToHost(QHostAddress::LocalHost, service->port());
    ASSERT_TRUE(waitUntil([&] { return hangingUp.state() == QAbstractSocket::ConnectedState; }));
    hangingUp.write("POST " + StringShield::pathTranscribe().toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                    QByteArray::number(service->port()) + "\r\nAuthorization: " + bearer(access) +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(first.size()) +
                    "\r\n\r\n" + first);
    ASSERT_TRUE(waitUntil([&] { return service->speech().enginesInUse() == 1; }));
    hangingUp.abort();

    const HttpResult refused =
        httpRequest("POST", url(StringShield::pathTranscribe()), upload(20.0), {{"Authorization", bearer(access)}});
    EXPECT_EQ(refused.status, 503) << refused.body.toStdString();
    // Once the recognition nobody waits for has ended, there is room again.
    ASSERT_TRUE(waitUntil([&] { return service->speech().enginesInUse() == 0; }, testDeadline(60s)));
    EXPECT_EQ(
        httpRequest("POST", url(StringShield::pathTranscribe()), upload(20.0), {{"Authorization", bearer(access)}})
            .status,
        200);
}

// Closing while stops of earlier utterances are still running on the recogniser gave it back
// once per stop: the pool's count went below zero and one recogniser served two streams.
TEST_F(ServiceLimitsTest, ARecogniserGoesBackOnceHoweverTheStreamEnds) {
    SpeechServiceOptions speech;
    speech.maxEngines = 2;
    start(speech);
    const QByteArray authorization = bearer(signIn().access);
    // a: audio, n: new_session, m: commit, c: close, x: the connection dropped
    for (const char* steps : {"ananc", "ananx", "amanc", "nnc", "aamx", "c"}) {
        SCOPED_TRACE(steps);
        {
            StreamClient client(service->baseUrl(), authorization);
            ASSERT_TRUE(client.open());
            for (const char* step = steps; *step; ++step) {
                switch (*step) {
                case 'a': client.send(noisePcm(3.0)); break;  // long enough that its stop is still queued at the close
                case 'n': client.sendText(R"({"type":"new_session"})"); break;
                case 'm': client.sendText(R"({"type":"commit","context":{}})"); break;
                case 'c': client.socket.close(); break;
                case 'x':
                    client.socket.flush();
                    client.socket.abort();
                    break;
                }
            }
            ASSERT_TRUE(allRecognisersBack());
        }
        // The cap still holds: as many streams as recognisers, and no more.
        std::vector<std::unique_ptr<StreamClient>> full;
        for (int i = 0; i < 2; ++i) {
            full.push_back(std::make_unique<StreamClient>(service->baseUrl(), authorization));
            ASSERT_TRUE(full.back()->open()) << i;
        }
        expectRefused(authorization);
        EXPECT_EQ(service->speech().enginesInUse(), 2);
        EXPECT_TRUE(service->speech().engines().consistent());
        full.clear();
        ASSERT_TRUE(allRecognisersBack());
    }
}

// Every recogniser in use, one client drops its connection right after a commit and reconnects
// at once: its recogniser is still finishing the dropped stream's work, and the reconnect waits
// for it instead of being refused. Every commit is told it is being worked on, then answered.
TEST_F(ServiceLimitsTest, AReconnectGetsTheRecogniserItsDroppedStreamGivesBack) {
    SpeechServiceOptions speech;
    speech.maxEngines = 2;
    start(speech);
    const QByteArray authorization = bearer(signIn().access);
    StreamClient steady(service->baseUrl(), authorization);
    StreamClient dropping(service->baseUrl(), authorization);
    ASSERT_TRUE(steady.open());
    ASSERT_TRUE(dropping.open());
    // Long enough that its decode is still running when the connection drops.
    dropping.send(noisePcm(8.0));
    dropping.sendText(R"({"type":"commit","context":{}})");
    dropping.socket.flush();
    ASSERT_TRUE(waitUntil([&] { return service->speech().enginesInUse() == 2; }));
    dropping.socket.abort();
    ASSERT_TRUE(waitUntil([&] { return service->speech().openStreams() == 1; }));
    EXPECT_EQ(service->speech().enginesInUse(), 2);  // still finishing the dropped stream's work

    StreamClient reconnected(service->baseUrl(), authorization);
    ASSERT_TRUE(reconnected.open());
    // Sent before its recogniser is back: kept, and heard once it is.
    reconnected.send(noisePcm(1.0));
    reconnected.sendText(R"({"type":"commit","context":{}})");
    steady.send(noisePcm(1.0));
    steady.sendText(R"({"type":"commit","context":{}})");
    for (StreamClient* client : {&reconnected, &steady}) {
        ASSERT_TRUE(client->received("result"));
        const auto typed = [client](const char* type) {
            return std::find_if(client->messages.begin(), client->messages.end(),
                                [type](const QJsonObject& m) { return m.value("type") == QLatin1String(type); });
        };
        EXPECT_LT(typed("processing"), typed("result"));
        EXPECT_LT(client->closeCode, 0);
    }
    // With nothing coming back, a stream past the cap is still refused at once.
    expectRefused(authorization);
}

// A reconnect that waits for its recogniser keeps what it is sent meanwhile, within 20 s of audio:
// frames without a byte in them count too, so a flood of empty ones is closed, not kept.
TEST_F(ServiceLimitsTest, AWaitingReconnectFloodedWithEmptyFramesIsClosed) {
    SpeechServiceOptions speech;
    speech.maxEngines = 1;
    // The flood only shows the waiting stream's allowance while the dropped stream's work still
    // holds the recogniser: every round's drop loads the model again and decodes half a minute.
    // A loaded decoder gets through a few seconds of audio before the flood has connected.
    speech.releaseDecoderAfter = 50ms;
    start(speech);
    const QByteArray authorization = bearer(signIn().access);
    for (const bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "empty binary frames" : "empty text frames");
        ASSERT_TRUE(waitUntil([&] { return service->speech().engines().loadedDecoders() == 0; }, testDeadline(10s)));
        {
            StreamClient dropping(service->baseUrl(), authorization);
            ASSERT_TRUE(dropping.open());
            dropping.send(noisePcm(30.0));  // still being decoded when the connection drops
            dropping.sendText(R"({"type":"commit","context":{}})");
            dropping.socket.flush();
            ASSERT_TRUE(waitUntil([&] { return service->speech().enginesInUse() == 1; }));
            dropping.socket.abort();
        }
        ASSERT_TRUE(waitUntil([&] { return service->speech().openStreams() == 0; }));
        StreamClient flooding(service->baseUrl(), authorization);
        ASSERT_TRUE(flooding.open());
        for (int i = 0; i < 20000 && flooding.closeCode < 0; ++i) {
            if (binary)
                flooding.socket.sendBinaryMessage({});
            else
                flooding.socket.sendTextMessage({});
            if (i % 500 == 0) QCoreApplication::processEvents();
        }
        ASSERT_TRUE(flooding.closed(testDeadline(20s)));
        EXPECT_EQ(flooding.closeCode, 1008);
        EXPECT_EQ(flooding.closeReason, "too much sent too early");
        ASSERT_TRUE(allRecognisersBack());
    }
}

// Connections that come and go without audio load no model, and each one's recogniser is back
// as soon as it closes: a stream opened right after them is served.
TEST_F(ServiceLimitsTest, ConnectionsWithoutAudioLoadNothingAndHoldNoRecogniser) {
    SpeechServiceOptions speech;
    speech.maxEngines = 2;
    start(speech);
    const QByteArray authorization = bearer(signIn().access);
    for (int i = 0; i < 20; ++i) {
        StreamClient client(service->baseUrl(), authorization);
        ASSERT_TRUE(client.open()) << i;
        client.sendText(R"({"type":"ping"})");
        ASSERT_TRUE(client.received("pong")) << i;
    }
    EXPECT_TRUE(allRecognisersBack());
    EXPECT_EQ(service->speech().engines().loadedDecoders(), 0);
    StreamClient next(service->baseUrl(), authorization);
    EXPECT_TRUE(next.open());
}

TEST_F(ServiceLimitsTest, RecognisersLetTheirDecodersGoWhenIdle) {
    const std::vector<float> speech = SpeechFixture::speak(SpeechFixture::sentences().at(0));
    if (speech.empty()) GTEST_SKIP() << "flite and sox are needed";
    SpeechServiceOptions options;
    options.releaseDecoderAfter = 300ms;
    start(options);
    const Tokens tokens = signIn();

    // A whole dictation on a stream that then stays open, as the program's does. It is sent at
    // once, while the recogniser is still loading its model: its result waits for the model.
    StreamClient client(service->baseUrl(), bearer(tokens.access));
    ASSERT_TRUE(client.open());
    client.send(WavEncoding::int16Data(speech));
    client.sendText(R"({"type":"commit","context":{}})");
    ASSERT_TRUE(client.received("result"));
    const auto result = std::find_if(client.messages.begin(), client.messages.end(),
                                     [](const QJsonObject& m) { return m.value("type") == "result"; });
    EXPECT_FALSE(result->value("asr_text").toString().isEmpty());  // the decoder was loaded and heard it

    EXPECT_TRUE(waitUntil([&] { return service->speech().engines().loadedDecoders() == 0; }, testDeadline(10s)));
    EXPECT_EQ(service->speech().openStreams(), 1);

    // The next dictation loads it again.
    client.messages.clear();
    client.sendText(R"({"type":"new_session"})");
    client.send(WavEncoding::int16Data(speech));
    client.sendText(R"({"type":"commit","context":{}})");
    ASSERT_TRUE(client.received("result"));
    const auto again = std::find_if(client.messages.begin(), client.messages.end(),
                                    [](const QJsonObject& m) { return m.value("type") == "result"; });
    EXPECT_FALSE(again->value("asr_text").toString().isEmpty());
}

}  // namespace
