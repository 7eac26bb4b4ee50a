// Work for a client that hung up is dropped: formatting asked for and abandoned waits ahead of
// nobody, a long recognition nobody waits for gives its recogniser back, and a dictation's own
// formatting never waits behind the formatting route's.
#include "Core/ASR/CloudASREngine.h"
#include "FormatQueue.h"
#include "Foundation/StringShield.h"
#include "support/GuardedService.h"
#include "support/LogText.h"
#include "support/SpeechFixture.h"
#include "support/TestEnvironment.h"

#include <QHash>
#include <QJsonArray>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A language-model server that answers at once, but holds every request to format the costly
// text until the test lets them go: the formatting route's work then takes as long as the test
// wants, whatever the machine's speed.
class HeldModelServer {
public:
    HeldModelServer() {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    int held() const { return int(m_held.size()); }
    void release() {
        for (const QPointer<QTcpSocket>& socket : std::exchange(m_held, {}))
            if (socket) answer(socket, R"({"response":"Formatted at last."})");
    }

private:
    void read(QTcpSocket* socket) {
        QByteArray& bytes = m_pending[socket];
        bytes += socket->readAll();
        const qsizetype end = bytes.indexOf("\r\n\r\n");
        if (end < 0) return;
        qsizetype length = 0;
        for (const QByteArray& line : bytes.left(end).split('\n'))
            if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
        if (bytes.size() < end + 4 + length) return;
        const QByteArray request = std::exchange(bytes, {});
        m_pending.remove(socket);
        if (request.startsWith("GET /api/tags"))
            answer(socket, R"({"models":[{"name":"llama3.2:3b"}]})");
        else if (request.contains("word39999"))
            m_held << socket;
        else
            answer(socket, R"({"response":"Formatted."})");
    }
    static void answer(QTcpSocket* socket, const QByteArray& body) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_pending;
    QList<QPointer<QTcpSocket>> m_held;
};

class HungUpClientTest : public ServiceGuardTest {
protected:
    void SetUp() override {
        ServiceOptions options = localServiceOptions(dataDir.path());
        options.speech.ollamaBase = model.baseUrl();
        // The model server holds the costly requests until the case lets them go: they must not
        // run out before, or the service formats them by the rules and stops asking the model.
        options.speech.ollamaRequestTimeout = testDeadline(2min);
        options.log = [this](const QString& line) { logLines << line; };
        service = startLocalService(options);
        ASSERT_NE(service, nullptr);
        bearer = "Bearer " + signIn().toLatin1();
        ASSERT_TRUE(waitUntil([&] {
            return httpRequest("GET", url(StringShield::pathHealth()))
                .json()
                .value("llm_providers")
                .toObject()
                .value("ollama")
                .toBool();
        }));
    }

    // A format request as costly as the route takes: the longest text, a dictionary past its cap.
    QByteArray costlyFormat() const {
        QJsonArray dictionary;
        for (int i = 0; i < 40000; ++i) dictionary.append(QStringLiteral("Word%1").arg(i));
        QString text;
        while (text.size() < 100000) text += QStringLiteral("please send word12 and word39999 to the team ");
        text.truncate(100000);
        return request("POST", StringShield::pathFormat(),
                       QJsonDocument(QJsonObject{{"text", text}, {"context", QJsonObject{{"dictionary", dictionary}}}})
                           .toJson(QJsonDocument::Compact));
    }
    QByteArray request(const QByteArray& method, const QString& path, const QByteArray& body) const {
        return head(method, path.toLatin1(),
                    "Authorization: " + bearer + "\r\nContent-Type: application/json\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\n") +
               body;
    }
    int formatsAnswered() const { return int(logLines.filter(StringShield::pathFormat() + " 200").size()); }
    // A transcription request (formatted too) of a spoken sentence.
    QByteArray transcription(const std::vector<float>& samples) const {
        const QByteArray wav = CloudASREngine::samplesToWAV(samples, 16000);
        return request("POST", StringShield::pathTranscribe(),
                       QJsonDocument(QJsonObject{{"audio", QString::fromLatin1(wav.toBase64())},
                                                 {"pipeline", QJsonArray{"ASR", "FORMAT"}}})
                           .toJson(QJsonDocument::Compact));
    }

    HeldModelServer model;
    QByteArray bearer;
};

// 200 costly format requests whose clients hung up once their bodies were sent: none of those
// still waiting starts, so the user's next one comes right after the two already under way.
TEST_F(HungUpClientTest, FormattingWhoseClientsHungUpIsDroppedBeforeItStarts) {
    const QByteArray costly = costlyFormat();
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 200; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress(QHostAddress::LocalHost), service->port());
        clients.back()->write(costly);
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->bytesToWrite() == 0; });
        },
        testDeadline(30s)));
    const FormatQueue& queue = service->speech().formatQueue();
    ASSERT_TRUE(waitUntil([&] { return queue.running() == 2 && model.held() == 2; }));
    clients.clear();  // they all hang up
    EXPECT_TRUE(waitUntil([&] { return queue.waiting() == 0; }));

    RawClient owner(service->port());
    ASSERT_TRUE(owner.connected());
    owner.send(request("POST", StringShield::pathFormat(), R"({"text":"see you at noon"})"));
    if (auto early = owner.reply(200ms)) ADD_FAILURE() << early->body.toStdString();
    model.release();
    const std::optional<Reply> reply = owner.reply(testDeadline(30s));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(reply->body).object().value("text").toString(), "Formatted.");
    // The two under way, and the user's: nothing else of the 200 was formatted.
    EXPECT_EQ(formatsAnswered(), 3) << logLines.join('\n').toStdString();
    EXPECT_EQ(model.held(), 0);
}

// One account's formatting requests wait in a bounded queue (past it: 503 with Retry-After), and
// a dictation's own formatting is not queued behind them.
TEST_F(HungUpClientTest, ADictationIsFormattedAheadOfQueuedFormatRequests) {
    if (!SpeechFixture::toolsAvailable()) GTEST_SKIP() << "flite and sox are needed";
    const QByteArray costly = costlyFormat();
    std::vector<std::unique_ptr<RawClient>> waiting;
    for (int i = 0; i < 16; ++i) {
        waiting.push_back(std::make_unique<RawClient>(service->port()));
        ASSERT_TRUE(waiting.back()->connected());
        waiting.back()->send(costly);
    }
    // Two under way, held by the model server; the others wait for them.
    ASSERT_TRUE(waitUntil([&] { return service->speech().formatQueue().waiting() == 14 && model.held() == 2; }));
    RawClient tooMany(service->port());
    ASSERT_TRUE(tooMany.connected());
    tooMany.send(costly);
    const std::optional<Reply> refused = tooMany.reply(testDeadline(30s));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_TRUE(refused->head.contains("Retry-After:")) << refused->head.toStdString();

    RawClient dictation(service->port());
    ASSERT_TRUE(dictation.connected());
    dictation.send(transcription(SpeechFixture::speak(SpeechFixture::sentences().first())));
    const std::optional<Reply> result = dictation.reply(testDeadline(60s));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(QJsonDocument::fromJson(result->body).object().value("llm_text").toString(), "Formatted.")
        << result->body.toStdString();
    EXPECT_EQ(service->speech().formatQueue().waiting(), 14);

    waiting.clear();  // their clients hang up: what still waits goes at once
    EXPECT_TRUE(waitUntil([&] { return service->speech().formatQueue().waiting() == 0; }));
    model.release();
}

// Two ten-minute recordings hold all the audio the service takes while they are recognised (about
// two minutes): once their clients hang up, the recognitions stop, and the user's short dictation
// is taken.
TEST_F(HungUpClientTest, ARecognitionNobodyWaitsForStopsAndMakesRoom) {
    if (!SpeechFixture::toolsAvailable()) GTEST_SKIP() << "flite and sox are needed";
    const std::vector<float> speech = SpeechFixture::speak(SpeechFixture::sentences().first());
    std::vector<float> tenMinutes;
    tenMinutes.reserve(16000 * 600);
    while (tenMinutes.size() + speech.size() <= 16000 * 600)
        tenMinutes.insert(tenMinutes.end(), speech.begin(), speech.end());
    const QByteArray upload = transcription(tenMinutes);
    const qsizetype mark = logMark();
    {
        std::vector<std::unique_ptr<RawClient>> uploads;
        for (int i = 0; i < 2; ++i) {
            uploads.push_back(std::make_unique<RawClient>(service->port()));
            ASSERT_TRUE(uploads.back()->connected());
            uploads.back()->send(upload);
        }
        // Both taken and being recognised: together they hold all the audio the service takes.
        ASSERT_TRUE(waitUntil([&] { return service->speech().enginesInUse() == 2; }, testDeadline(30s)));
    }  // their clients hang up
    // Each recognition stops at its next block of audio.
    EXPECT_TRUE(waitUntil([&] { return service->speech().enginesInUse() == 0; }, testDeadline(10s)));
    EXPECT_EQ(loggedTextSince(mark).count("nobody waits for it"), 2) << loggedTextSince(mark).toStdString();
    RawClient owner(service->port());
    ASSERT_TRUE(owner.connected());
    owner.send(transcription(speech));
    const std::optional<Reply> result = owner.reply(testDeadline(60s));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200) << result->body.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(result->body).object().value("status").toString(), "OK");
}

}  // namespace
