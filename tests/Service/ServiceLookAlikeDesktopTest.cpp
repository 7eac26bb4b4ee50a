// Another login account listens on the service's address before the program starts, with a
// look-alike that answers every request well. The signed-in program sends it nothing (no token,
// no settings, no audio, no text), says in its log which account holds the address, and still
// dictates, on this computer.
#include "Auth/AuthManager.h"
#include "Core/Services/SettingsStore.h"
#include "Foundation/UserDefaults.h"
#include "Models/VantroseSettings.h"
#include "Platform/X11/X11KeyInjector.h"
#include "support/DesktopDictation.h"
#include "support/FixtureApp.h"
#include "support/MicFeeder.h"
#include "support/OtherAccount.h"
#include "support/ProgramUnderTest.h"
#include "support/SpeechFixture.h"
#include "support/TestEnvironment.h"
#include "support/TestSession.h"

#include <QJsonDocument>
#include <QSaveFile>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

constexpr char kLookAlikeReply[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: 15\r\n\r\n"
    R"({"status":"ok"})";

// The program signed in to the server at `base`, as a sign-in there leaves it.
void signedInTo(const QString& base) {
    UserDefaults& defaults = UserDefaults::shared();
    defaults.setValue(AuthManager::accessTokenKey, QStringLiteral("the-users-access-token"));
    defaults.setValue(AuthManager::refreshTokenKey, QStringLiteral("the-users-refresh-token"));
    defaults.setValue(
        AuthManager::userDataKey,
        QStringLiteral(
            R"({"id":"1","email":"ada@example.org","name":"Ada","picture":"","plan":"local","api_key":""})"));
    defaults.setValue(QStringLiteral("cloudServerURL"), base);
    defaults.setValue(QStringLiteral("vantrose_cloud_server_url"), base);
    defaults.sync();
    VantroseSettings settings;
    settings.cloudServerURL = base;
    settings.customWords = {QStringLiteral("Zephyrine")};
    QSaveFile file(SettingsStore::settingsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(settings.toJson()).toJson());
    ASSERT_TRUE(file.commit());
}

TEST(ServiceLookAlikeDesktop, TheProgramSendsALookAlikeOfAnotherAccountNothingAndDictatesOnThisComputer) {
    if (const QString why = LoginAccount::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    if (!MicFeeder::available()) GTEST_SKIP() << "needs the virtual microphone (scripts/with-desktop.sh)";
    ASSERT_TRUE(SpeechFixture::toolsAvailable()) << "flite and sox make the spoken sentence";
    ASSERT_TRUE(ProgramUnderTest::isBuilt());
    const LoginAccount other(QStringLiteral("vtlkd"));
    if (other.uid() == 0) GTEST_SKIP() << "cannot create a login account: " << other.problem().toStdString();

    ForeignListener lookAlike(other.uid(), other.gid(), kLookAlikeReply);
    ASSERT_NE(lookAlike.port(), 0);
    ASSERT_NO_FATAL_FAILURE(signedInTo(lookAlike.baseUrl()));

    ProgramUnderTest app;
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitUntilReady());
    ASSERT_TRUE(app.waitForLog(QStringLiteral("The server at 127.0.0.1:%1 is held by uid %2, another login user: "
                                              "nothing is sent to it")
                                   .arg(lookAlike.port())
                                   .arg(other.uid())));

    FixtureApp fixture{"DictationTarget", "dictation target"};
    ASSERT_TRUE(fixture.start(kLongWait));
    ASSERT_TRUE(fixture.activate(kLongWait));
    X11KeyInjector keys{testXDisplay()};
    const QString sentence = SpeechFixture::sentences().first();
    const QString failure = holdKeyAndSpeak([&](bool down) { return keys.sendKey(kRightAlt, down); },
                                            [] { return programLog().contains("Pipeline: Listening (mic:"); },
                                            spokenSentence(sentence), kLongWait);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    ASSERT_TRUE(waitUntil([&] { return !fixture.text().isEmpty(); }, kLongWait)) << programLog().toStdString();
    EXPECT_LE(SpeechFixture::wordErrorRate(sentence, fixture.text()), 0.35) << fixture.text().toStdString();

    EXPECT_TRUE(app.stop());
    const QByteArray received = lookAlike.received();
    EXPECT_TRUE(received.isEmpty()) << received.toStdString();
}

}  // namespace
