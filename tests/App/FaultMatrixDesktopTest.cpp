// The built program on the virtual desktop, ended by SIGTERM in each state of a dictation: it
// shuts down in order, the history database still opens, the user's clipboard is the user's, and
// the next start works.
#include "Foundation/AppPaths.h"
#include "Platform/X11/X11KeyInjector.h"

#include "support/DesktopDictation.h"
#include "support/FixtureApp.h"
#include "support/LoopbackStreamingServer.h"
#include "support/LoopbackVendorServer.h"
#include "support/MicFeeder.h"
#include "support/ProgramUnderTest.h"
#include "support/SaveTargetsManager.h"
#include "support/SpeechFixture.h"
#include "support/TestEnvironment.h"
#include "support/TestSession.h"
#include "support/WaylandCompositors.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QUuid>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <set>

namespace {

using namespace std::chrono_literals;
using Reply = LoopbackStreamingServer::CommitReply;

constexpr const char* kUserClipboard = "the user's own clipboard";

// The database file passes SQLite's own check and its history can be read; no file is fine too.
bool historyReadable() {
    const QString path = AppPaths::dataDir() + "/vantrose.sqlite";
    if (!QFile::exists(path)) return true;
    try {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY, 2000);
        if (db.execAndGet("PRAGMA integrity_check").getString() != "ok") return false;
        SQLite::Statement query(db, "SELECT count(*) FROM history");
        return query.executeStep();
    } catch (const std::exception&) {
        return false;
    }
}

std::unique_ptr<ProgramUnderTest>
launch(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    auto app = std::make_unique<ProgramUnderTest>(environment);
    if (!app->start()) return nullptr;
    return app;
}

// The processes still running whose environment carries `mark`: what a program started with it
// left behind.
std::set<qint64> processesMarked(const QByteArray& mark) {
    std::set<qint64> found;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        QFile environ(QStringLiteral("/proc/%1/environ").arg(entry));
        if (ok && environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(mark)) found.insert(pid);
    }
    return found;
}

bool terminateAndWait(QProcess& app) {
    ::kill(app.processId(), SIGTERM);
    return app.waitForFinished(20000) && app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0;
}

TEST(FaultMatrixDesktop, SigtermInEachStateOfADictation) {
    if (!MicFeeder::available()) GTEST_SKIP() << "needs the virtual microphone (scripts/with-desktop.sh)";
    ASSERT_TRUE(SpeechFixture::toolsAvailable());
    ASSERT_TRUE(ProgramUnderTest::isBuilt());

    enum class When { listening, committing, afterThePaste };
    const struct {
        const char* name;
        When when;
    } table[] = {
        {"while listening", When::listening},
        {"while the server works on the commit", When::committing},
        {"right after the paste", When::afterThePaste},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        QDir(AppPaths::logDir()).removeRecursively();
        LoopbackVendorServer server;
        ASSERT_TRUE(server.start());
        LoopbackStreamingServer streaming(server);
        streaming.setDefaultCommitReply(row.when == When::committing
                                            ? Reply::silence()
                                            : Reply::result(QStringLiteral("words"), QStringLiteral("Words.")));
        SaveTargetsManager manager;  // keeps the clipboard after the program is gone
        ASSERT_NO_FATAL_FAILURE(seedSignedInAccount(server));
        std::unique_ptr<ProgramUnderTest> app = launch();
        ASSERT_TRUE(app);
        ASSERT_TRUE(app->waitForHub());
        ASSERT_TRUE(app->waitForLog("Pipeline: Keyboard monitor: true"));
        ASSERT_TRUE(waitUntil([&] { return streaming.openClientCount() == 1; }, kLongWait))
            << programLog().toStdString();

        FixtureApp fixture{"DictationTarget", "dictation target"};
        ASSERT_TRUE(fixture.start(kLongWait));
        ASSERT_TRUE(fixture.activate(kLongWait));
        auto owner = startTool("xclip", {"-selection", "clipboard", "-i"}, kUserClipboard);
        ASSERT_TRUE(waitUntil([] { return clipboardText() == kUserClipboard; }, kLongWait));

        X11KeyInjector keys{testXDisplay()};
        auto listening = [] { return programLog().contains("Pipeline: Listening (mic:"); };
        if (row.when == When::listening) {
            ASSERT_TRUE(keys.sendKey(kRightAlt, true));
            const bool listened = waitUntil(listening, kLongWait);
            const bool ended = terminateAndWait(*app);
            keys.sendKey(kRightAlt, false);
            ASSERT_TRUE(listened) << programLog().toStdString();
            EXPECT_TRUE(ended) << programLog().toStdString();
        } else {
            const QString failure = holdKeyAndSpeak([&](bool down) { return keys.sendKey(kRightAlt, down); }, listening,
                                                    spokenSentence(SpeechFixture::sentences().first()), kLongWait);
            ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
            if (row.when == When::committing)
                ASSERT_TRUE(waitUntil([&] { return streaming.commitCount() == 1; }, kLongWait));
            else
                ASSERT_TRUE(fixture.waitForText(QStringLiteral("Words."), kLongWait)) << programLog().toStdString();
            EXPECT_TRUE(terminateAndWait(*app)) << programLog().toStdString();
        }
        EXPECT_TRUE(programLog().contains("Vantrose: Application terminated")) << programLog().toStdString();
        EXPECT_TRUE(historyReadable());
        EXPECT_TRUE(waitUntil([] { return clipboardText() == kUserClipboard; }, testDeadline(10s)))
            << clipboardText().toStdString();

        // The next start comes up and listens for the hotkey.
        QFile::remove(programLogPath());
        std::unique_ptr<ProgramUnderTest> next = launch();
        ASSERT_TRUE(next);
        EXPECT_TRUE(next->waitForLog("Pipeline: Setup complete"));
        EXPECT_TRUE(terminateAndWait(*next));
    }
}

// The server no longer takes the account's tokens (it lost its sessions): the program refreshes
// once, is refused, signs out and shows the sign-in, and leaves the server alone from then on
// (no reconnection every 0.4 s); it still ends in order.
TEST(FaultMatrixDesktop, ServerThatRefusesTheTokenSignsOutOnce) {
    ASSERT_TRUE(ProgramUnderTest::isBuilt());
    QDir(AppPaths::logDir()).removeRecursively();
    LoopbackVendorServer server;
    ASSERT_TRUE(server.start());
    LoopbackStreamingServer streaming(server);
    streaming.setRequireValidToken(true);
    ASSERT_NO_FATAL_FAILURE(seedSignedInAccount(server));
    server.revokeAllTokens();

    std::unique_ptr<ProgramUnderTest> app = launch();
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->waitForLog("Auth: Signed out"));
    ASSERT_TRUE(app->waitForLog("Windows: Onboarding window shown"));
    const int handshakes = streaming.handshakeCount();
    waitUntil([] { return false; }, 3s);  // long enough for several rounds of the old loop
    const QString log = programLog();
    EXPECT_EQ(streaming.handshakeCount(), handshakes);
    EXPECT_LE(handshakes, 1);
    EXPECT_EQ(server.requestCount(server.paths().authRefresh), 1) << log.toStdString();
    EXPECT_FALSE(log.contains("Reconnect attempt")) << log.toStdString();
    EXPECT_TRUE(terminateAndWait(*app)) << programLog().toStdString();
    EXPECT_TRUE(programLog().contains("Vantrose: Application terminated"));
}

// The session bus (and with it the accessibility bus) is not named, absent, or takes connections
// and never answers: the program still comes up, says why it runs without the bus, pastes a
// dictation with the user's clipboard given back, ends in order and leaves nothing running (a bus
// of its own that D-Bus would autolaunch when none is named outlives the program).
TEST(FaultMatrixDesktop, SessionBusAbsentOrHanging) {
    if (!MicFeeder::available()) GTEST_SKIP() << "needs the virtual microphone (scripts/with-desktop.sh)";
    ASSERT_TRUE(ProgramUnderTest::isBuilt());
    QLocalServer silentBus;  // accepts and never says a word
    const QString silentPath = QDir(qEnvironmentVariable("XDG_RUNTIME_DIR", QDir::tempPath())).filePath("silent-bus");
    QLocalServer::removeServer(silentPath);
    ASSERT_TRUE(silentBus.listen(silentPath));
    QList<QLocalSocket*> held;
    QObject::connect(&silentBus, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* s = silentBus.nextPendingConnection()) held << s;
    });

    const struct {
        const char* name;
        QString address;     // empty: none is named
        const char* logged;  // empty: nothing to say
    } table[] = {
        {"not named", "", "No session bus is named; running without it"},
        {"absent", "unix:path=" + silentPath + "-nobody-listens", ""},
        {"hanging", "unix:path=" + silentPath, "does not answer within 3000 ms; running without it"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        QDir(AppPaths::logDir()).removeRecursively();
        LoopbackVendorServer server;
        ASSERT_TRUE(server.start());
        LoopbackStreamingServer streaming(server);
        streaming.setDefaultCommitReply(Reply::result(QStringLiteral("words"), QStringLiteral("Words.")));
        ASSERT_NO_FATAL_FAILURE(seedSignedInAccount(server));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (row.address.isEmpty())
            environment.remove("DBUS_SESSION_BUS_ADDRESS");
        else
            environment.insert("DBUS_SESSION_BUS_ADDRESS", row.address);
        // Whatever the program starts carries its environment, and this mark with it.
        const QString run = QUuid::createUuid().toString(QUuid::WithoutBraces);
        environment.insert("VANTROSE_TEST_RUN", run);
        std::unique_ptr<ProgramUnderTest> app = launch(environment);
        ASSERT_TRUE(app);
        ASSERT_TRUE(app->waitForHub());
        // The hub can show before the pipeline's set-up has started the hotkey monitor.
        ASSERT_TRUE(app->waitForLog("Pipeline: Keyboard monitor: true"));
        if (*row.logged) {
            EXPECT_TRUE(programLog().contains(row.logged)) << programLog().toStdString();
        }
        ASSERT_TRUE(waitUntil([&] { return streaming.openClientCount() == 1; }, kLongWait))
            << programLog().toStdString();

        FixtureApp fixture{"DictationTarget", "dictation target"};
        ASSERT_TRUE(fixture.start(kLongWait));
        ASSERT_TRUE(fixture.activate(kLongWait));
        auto owner = startTool("xclip", {"-selection", "clipboard", "-i"}, kUserClipboard);
        ASSERT_TRUE(waitUntil([] { return clipboardText() == kUserClipboard; }, kLongWait));
        X11KeyInjector keys{testXDisplay()};
        const QString failure = holdKeyAndSpeak([&](bool down) { return keys.sendKey(kRightAlt, down); },
                                                [] { return programLog().contains("Pipeline: Listening (mic:"); },
                                                spokenSentence(SpeechFixture::sentences().first()), kLongWait);
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        EXPECT_TRUE(fixture.waitForText(QStringLiteral("Words."), kLongWait)) << programLog().toStdString();
        EXPECT_TRUE(waitUntil([] { return clipboardText() == kUserClipboard; }, kLongWait))
            << clipboardText().toStdString();
        EXPECT_TRUE(terminateAndWait(*app)) << programLog().toStdString();
        const std::set<qint64> left = processesMarked("VANTROSE_TEST_RUN=" + run.toLatin1());
        endProcesses(left);
        EXPECT_EQ(left.size(), 0u) << "processes that outlived the program";
    }
    qDeleteAll(held);
}

}  // namespace
