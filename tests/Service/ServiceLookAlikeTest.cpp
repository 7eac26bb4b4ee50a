// Any local account can listen on the service's loopback port while the service does not hold
// it. A look-alike there run by another login user must get nothing of the user's from the
// program (no token, no settings, no audio, no text) and the start script must refuse to use it;
// one run by the user is used as before.
#include "Core/ASR/CloudASREngine.h"
#include "Core/Cloud/LoopbackServer.h"
#include "Core/Cloud/NetworkSession.h"
#include "Core/Cloud/StreamingTransport.h"
#include "Core/Formatting/CloudLLMFormatter.h"
#include "Foundation/StringShield.h"
#include "support/AwaitTask.h"
#include "support/LogText.h"
#include "support/OtherAccount.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Answers every request as the service would answer it well: health, settings, a transcription
// and a formatted text.
constexpr char kLookAlikeReply[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: 104\r\n\r\n"
    R"({"status":"OK","settings":{},"asr_text":"fake","llm_text":"Fake.","text":"Fake.","race_winner":"look-alike"})";

constexpr char kToken[] = "the-users-own-access-token";

// What the program's clients would send the server at `base`, each as the program sends it.
void talkTo(const QString& base) {
    NetworkSession session(QStringLiteral("device-1"));
    (void)AwaitTask::run(session.ping(base));

    QNetworkRequest settings(*NetworkSession::joinURL(base, StringShield::pathSettings()));
    settings.setRawHeader(StringShield::hdrAuth().toUtf8(), (StringShield::hdrBearer() + kToken).toUtf8());
    (void)AwaitTask::run(NetworkSession::perform(NetworkSession::platformSession(), settings, "PUT",
                                                 R"({"settings":{"customWords":["private words"]}})"));

    CloudASREngine::Services services;
    services.accessToken = []() -> QCoro::Task<std::optional<QString>> { co_return QString::fromLatin1(kToken); };
    CloudASREngine cloud(QStringLiteral("cloud"), base, services);
    try {
        (void)AwaitTask::run(cloud.transcribe(std::vector<float>(16000, 0.25F)));
    } catch (const std::exception&) {
        // Refused: what the case checks is what reached the server.
    }

    CloudLLMFormatter formatter(base);
    try {
        const AppContext app(QStringLiteral("Mail"), QStringLiteral("org.example.mail"), std::nullopt, {}, {}, {}, true,
                             {});
        (void)AwaitTask::run(formatter.format(QStringLiteral("the dictated secret"), app, VantroseSettings()));
    } catch (const std::exception&) {}

    StreamingTransport::Credentials credentials;
    credentials.deviceID = [] { return QStringLiteral("device-1"); };
    credentials.accessToken = [] { return std::optional<QString>(QString::fromLatin1(kToken)); };
    StreamingTransport::Tuning tuning;
    tuning.maxReconnectAttempts = 1;
    tuning.initialReconnectDelay = 10ms;
    StreamingTransport transport(base, tuning, credentials);
    transport.connect();
    // The look-alike answers the handshake with a plain 200: the user's own look-alike is sent
    // it, another account's never is; either way the transport ends disconnected.
    waitUntil([&] { return transport.state() == StreamingTransport::State::disconnected; });
    EXPECT_TRUE(waitUntil([] { return NetworkSession::requestsInFlight() == 0; }));
}

// The start script, run on a build configured for `base`. Its exit code, and what it printed.
int startScript(const QString& base, QString* output) {
    QTemporaryDir build;
    QFile cache(build.filePath(QStringLiteral("CMakeCache.txt")));
    if (!cache.open(QIODevice::WriteOnly)) return -1;
    cache.write("VANTROSE_SERVER_BASE:STRING=" + base.toUtf8() + "\n");
    cache.close();
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("bash"),
                 {QStringLiteral(VANTROSE_SOURCE_DIR) + QStringLiteral("/scripts/start-service.sh"), build.path()});
    if (!script.waitForFinished(int(testDeadline(30s).count()))) return -1;
    *output = QString::fromUtf8(script.readAll());
    return script.exitCode();
}

TEST(ServiceLookAlikeTest, ALookAlikeOfAnotherLoginUserIsSentNothingAndTheStartScriptRefusesIt) {
    if (const QString why = LoginAccount::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    const LoginAccount other(QStringLiteral("vtlook"));
    if (other.uid() == 0) GTEST_SKIP() << "cannot create a login account: " << other.problem().toStdString();

    for (const ListenerOwner& c : userAndOther(other, "another login user's look-alike")) {
        SCOPED_TRACE(c.name);
        ForeignListener lookAlike(c.uid, c.gid, kLookAlikeReply);
        ASSERT_NE(lookAlike.port(), 0);
        const QString base = lookAlike.baseUrl();
        const qsizetype mark = logMark();

        talkTo(base);
        const QByteArray received = lookAlike.received();
        const QString refusal =
            QStringLiteral("The server at 127.0.0.1:%1 is held by uid %2, another login user: nothing is sent to it")
                .arg(lookAlike.port())
                .arg(c.uid);
        if (c.trusted) {
            // The same clients do reach a server the user runs: the case would see a leak.
            for (const char* sent : {kToken, "private words", "UklGR", "the dictated secret", "Upgrade: websocket"})
                EXPECT_TRUE(received.contains(sent)) << sent;
            EXPECT_FALSE(loggedTextSince(mark).contains(refusal));
            EXPECT_TRUE(LoopbackServer::notice().isEmpty());
        } else {
            EXPECT_TRUE(received.isEmpty()) << received.toStdString();
            const QString logged = loggedTextSince(mark);
            // Said once, however many requests were refused.
            EXPECT_EQ(logged.count(refusal), 1) << logged.toStdString();
            EXPECT_TRUE(LoopbackServer::notice().contains(QStringLiteral("uid %1").arg(c.uid)));
        }

        QString output;
        const int status = startScript(base, &output);
        if (c.trusted) {
            EXPECT_EQ(status, 0) << output.toStdString();
        } else {
            EXPECT_EQ(status, 3) << output.toStdString();
            EXPECT_TRUE(output.contains(QStringLiteral("Another account on this computer (uid %1) holds").arg(c.uid)))
                << output.toStdString();
            EXPECT_TRUE(lookAlike.received().isEmpty());
        }
    }
    // Once the look-alike is gone, the hub says nothing more about it.
    EXPECT_TRUE(LoopbackServer::notice().isEmpty());
}

}  // namespace
