// The language-model server is reached on a loopback port that any local account can take while
// no server holds it. A stand-in held by another login user must be sent nothing, by the service
// and by the program's own formatter; one held by the user is used.
#include "VantroseService.h"

#include "Core/Formatting/AdaptiveFormatter.h"
#include "Core/Formatting/OllamaLLMFormatter.h"
#include "Foundation/StringShield.h"
#include "support/AwaitTask.h"
#include "support/ConsentBrowser.h"
#include "support/LogText.h"
#include "support/OtherAccount.h"
#include "support/SignedInService.h"
#include "support/TestEnvironment.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// One reply for every request: a model list naming the service's model and a completion, so a
// server believed would be used at once.
constexpr char kFakeReply[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: 62\r\n\r\n"
    R"({"models":[{"name":"llama3.2:3b"}],"response":"FROM THE FAKE"})";

TEST(FormatterTrustTest, AServerHeldByAnotherLoginUserIsSentNothingAndTheRulesFormat) {
    if (const QString why = LoginAccount::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    const LoginAccount other(QStringLiteral("vtfmt"));
    if (other.uid() == 0) GTEST_SKIP() << "cannot create a login account: " << other.problem().toStdString();

    for (const ListenerOwner& c : userAndOther(other, "another login user's server")) {
        SCOPED_TRACE(c.name);
        ForeignListener fake(c.uid, c.gid, kFakeReply);
        ASSERT_NE(fake.port(), 0);
        const qsizetype mark = logMark();

        // The program's own formatter.
        OllamaLLMFormatter llm(fake.baseUrl(), QStringLiteral("llama3.2:3b"));
        EXPECT_EQ(AwaitTask::run(llm.isAvailable()), c.trusted);
        AdaptiveFormatter adaptive(fake.baseUrl(), QStringLiteral("llama3.2:3b"));
        AppContext email(QStringLiteral("Mail"), QStringLiteral("org.example.mail"), std::nullopt, {}, {}, {}, true,
                         {});
        email.appType = AppType::email;
        VantroseSettings settings;
        settings.useLLMFormatting = true;
        const FormattingResult adapted =
            AwaitTask::run(adaptive.format(QStringLiteral("dear ada the secret plan"), email, settings));
        EXPECT_EQ(adapted.text == QStringLiteral("FROM THE FAKE"), c.trusted) << adapted.text.toStdString();

        // The service, formatting for a signed-in user.
        SignedInService signedIn;
        ServiceOptions options = localServiceOptions(signedIn.dataDir.path());
        options.speech.ollamaBase = fake.baseUrl();
        options.speech.ollamaModel = QStringLiteral("llama3.2:3b");
        QStringList serviceLog;
        options.log = [&serviceLog](const QString& line) { serviceLog << line; };
        signedIn.service = startLocalService(options);
        ASSERT_NE(signedIn.service, nullptr);
        ASSERT_TRUE(signedIn.signIn(signedIn.service->baseUrl(), signedIn.service->port()));
        const QUrl health(signedIn.service->baseUrl() + StringShield::pathHealth());
        const auto ollamaUp = [&] {
            return httpRequest("GET", health).json().value("llm_providers").toObject().value("ollama").toBool();
        };
        if (c.trusted) {
            EXPECT_TRUE(waitUntil(ollamaUp));
        } else {
            EXPECT_FALSE(ollamaUp());
        }
        const HttpResult formatted = httpRequest(
            "POST", QUrl(signedIn.service->baseUrl() + StringShield::pathFormat()),
            R"({"text":"the secret plan","context":{"beforeText":"Dear Ada"}})",
            {{"Authorization", "Bearer " + signedIn.accessToken.toLatin1()}, {"Content-Type", "application/json"}});
        ASSERT_EQ(formatted.status, 200);
        EXPECT_EQ(formatted.json().value("text").toString() == QStringLiteral("FROM THE FAKE"), c.trusted)
            << formatted.body.toStdString();

        const QByteArray received = fake.received();
        const QString logged = loggedTextSince(mark);
        const QString refusal = QStringLiteral("held by uid %1, another login user").arg(c.uid);
        if (c.trusted) {
            EXPECT_TRUE(received.contains("secret plan"));
            EXPECT_FALSE(logged.contains(refusal)) << logged.toStdString();
            EXPECT_TRUE(serviceLog.filter(refusal).isEmpty());
        } else {
            EXPECT_TRUE(received.isEmpty()) << received.toStdString();
            EXPECT_TRUE(logged.contains(refusal)) << logged.toStdString();
            EXPECT_TRUE(logged.contains("the rules formatter is used instead")) << logged.toStdString();
            // The service's own log says it too, once.
            EXPECT_EQ(serviceLog.filter(refusal).size(), 1) << serviceLog.join('\n').toStdString();
        }
    }
}

// Another account on another address of the same port (IPv6's loopback, 127.0.0.2) reaches no
// connection to the user's own server: that one is still used, and a name such as localhost goes
// to the address the user's server holds.
TEST(FormatterTrustTest, AnotherAccountOnAnotherLoopbackAddressLeavesTheUsersServerInUse) {
    if (const QString why = LoginAccount::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    const LoginAccount other(QStringLiteral("vtaddr"));
    if (other.uid() == 0) GTEST_SKIP() << "cannot create a login account: " << other.problem().toStdString();

    ForeignListener own(::getuid(), ::getgid(), kFakeReply);
    ASSERT_NE(own.port(), 0);
    ForeignListener otherIPv6(other.uid(), other.gid(), kFakeReply, QStringLiteral("::1"), own.port());
    ForeignListener otherIPv4(other.uid(), other.gid(), kFakeReply, QStringLiteral("127.0.0.2"), own.port());
    ASSERT_NE(otherIPv6.port(), 0);
    ASSERT_NE(otherIPv4.port(), 0);

    AppContext email(QStringLiteral("Mail"), QStringLiteral("org.example.mail"), std::nullopt, {}, {}, {}, true, {});
    VantroseSettings settings;
    settings.useLLMFormatting = true;
    for (const QString& host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
        SCOPED_TRACE(host.toStdString());
        const QString endpoint = QStringLiteral("http://%1:%2").arg(host).arg(own.port());
        OllamaLLMFormatter llm(endpoint, QStringLiteral("llama3.2:3b"));
        EXPECT_TRUE(AwaitTask::run(llm.isAvailable()));
        AdaptiveFormatter adaptive(endpoint, QStringLiteral("llama3.2:3b"));
        EXPECT_EQ(AwaitTask::run(adaptive.format(QStringLiteral("dear ada the secret plan"), email, settings)).text,
                  QStringLiteral("FROM THE FAKE"));
    }
    EXPECT_TRUE(own.received().contains("secret plan"));
    EXPECT_TRUE(otherIPv6.received().isEmpty()) << otherIPv6.received().toStdString();
    EXPECT_TRUE(otherIPv4.received().isEmpty()) << otherIPv4.received().toStdString();

    // Only the other account's address is left for the name: nothing goes there.
    ForeignListener alone(other.uid(), other.gid(), kFakeReply, QStringLiteral("::1"));
    ASSERT_NE(alone.port(), 0);
    OllamaLLMFormatter llm(QStringLiteral("http://localhost:%1").arg(alone.port()), QStringLiteral("llama3.2:3b"));
    EXPECT_FALSE(AwaitTask::run(llm.isAvailable()));
    EXPECT_TRUE(alone.received().isEmpty()) << alone.received().toStdString();
}

}  // namespace
