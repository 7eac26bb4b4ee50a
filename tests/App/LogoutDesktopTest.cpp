// Logout as it happens: the session ends its programs and the display together, or the display,
// the session bus and the audio server. The built program runs on a display of the test's own (an X server, or
// Weston with its XWayland) and, where the bus goes too, on a session bus of the test's own.
#include "Auth/AuthManager.h"
#include "Core/Services/SettingsStore.h"
#include "Foundation/AppPaths.h"
#include "Foundation/UserDefaults.h"
#include "Models/VantroseSettings.h"
#include "Platform/X11/X11KeyInjector.h"

#include "support/DesktopDictation.h"
#include "support/FakePortal.h"
#include "support/LoopbackVendorServer.h"
#include "support/MicFeeder.h"
#include "support/PrivateAudioServer.h"
#include "support/PrivateXServer.h"
#include "support/ProgramUnderTest.h"
#include "support/SpeechFixture.h"
#include "support/TestEnvironment.h"
#include "support/TestSession.h"
#include "support/WaylandCompositors.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>

namespace {

using namespace std::chrono_literals;

// Generous for a loaded machine; a program that ignores the signal or spins never ends at all.
const int kEndDeadlineMs = int(testDeadline(std::chrono::seconds(15)).count());

// The direct children of `pid`, from /proc.
QList<qint64> childrenOf(qint64 pid) {
    QList<qint64> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0) continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == pid) children << entry.toLongLong();
    }
    return children;
}

bool processGone(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) == "Z";
}

// What every run of the built program here needs: the account and settings server, the speech,
// and empty log and data folders; the program started on a display and waited for until its hub
// shows; and the checks of how it ended.
template <typename Param>
class ProgramEndFixture : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        if (!MicFeeder::available()) GTEST_SKIP() << "needs the virtual microphone (scripts/with-desktop.sh)";
        ASSERT_TRUE(ProgramUnderTest::isBuilt());
        ASSERT_TRUE(SpeechFixture::toolsAvailable());
        ASSERT_TRUE(server.start());
        server.setLLMProviders(QJsonObject{{"loopback", false}});
    }

    static void clearProgramFolders() {
        QDir(AppPaths::logDir()).removeRecursively();
        QDir(AppPaths::dataDir()).removeRecursively();
    }

    // Starts the program and waits until it is set up and shows its hub.
    static void launch(ProgramUnderTest& app) {
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.waitUntilReady());
    }

    // The program ended by itself within the deadline, through its own shut-down, without a crash.
    static void expectEndedByItself(QProcess& app) {
        ASSERT_TRUE(app.waitForFinished(kEndDeadlineMs)) << "still running\n" << programLog().toStdString();
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << "crashed\n" << programLog().toStdString();
        EXPECT_TRUE(
            waitUntil([] { return programLog().contains("Vantrose: Application terminated"); }, testDeadline(5s)))
            << programLog().toStdString();
    }

    LoopbackVendorServer server;
};

enum class Moment { Idle, AfterADictation, WhileRecording };
enum class Ending { SignalAndServerGone, ServerGoneOnly };

struct LogoutCase {
    const char* name;
    Moment moment;
    Ending ending;
};

void PrintTo(const LogoutCase& c, std::ostream* os) { *os << c.name; }

class LogoutTest : public ProgramEndFixture<LogoutCase> {
protected:
    void SetUp() override {
        ProgramEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(xserver.start());
        clearProgramFolders();
    }

    void TearDown() override {
        keys.reset();
        if (app && app->state() != QProcess::NotRunning) {
            app->kill();
            app->waitForFinished(5000);
        }
    }

    void launchOnTheDisplay() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), xserver.display());
        app = std::make_unique<ProgramUnderTest>(env);
        ASSERT_NO_FATAL_FAILURE(launch(*app));
        ASSERT_TRUE(programLog().contains("Pipeline: Keyboard monitor: true")) << programLog().toStdString();
    }

    bool sendRightAlt(bool down) {
        ScopedDisplay display(xserver.display());
        if (!keys) keys = std::make_unique<X11KeyInjector>(testXDisplay());
        return keys->sendKey(kRightAlt, down);
    }

    void startRecording() {
        ASSERT_TRUE(sendRightAlt(true));
        ASSERT_TRUE(waitUntil([] { return programLog().contains("Pipeline: Listening (mic:"); }, kLongWait))
            << programLog().toStdString();
        std::vector<float> samples = SpeechFixture::silence(0.3);
        const std::vector<float> speech = SpeechFixture::speak(SpeechFixture::sentences().first());
        samples.insert(samples.end(), speech.begin(), speech.end());
        mic.play(samples);
    }

    void dictate() {
        ASSERT_NO_FATAL_FAILURE(startRecording());
        ASSERT_TRUE(waitUntil([&] { return mic.finished(); }, kLongWait));
        ASSERT_TRUE(sendRightAlt(false));
        ASSERT_TRUE(waitUntil([] { return programLog().contains("Pipeline: Complete — "); }, kLongWait))
            << programLog().toStdString();
    }

    PrivateXServer xserver;
    std::unique_ptr<ProgramUnderTest> app;
    std::unique_ptr<X11KeyInjector> keys;
    MicFeeder mic;
};

TEST_P(LogoutTest, TheProgramEndsPromptlyAndLeavesNoChild) {
    const LogoutCase c = GetParam();
    seedSignedInAccount(server);
    ASSERT_NO_FATAL_FAILURE(launchOnTheDisplay());
    if (c.moment == Moment::AfterADictation) {
        ASSERT_NO_FATAL_FAILURE(dictate());
    }
    if (c.moment == Moment::WhileRecording) {
        ASSERT_NO_FATAL_FAILURE(startRecording());
        // The key stays held: still recording, with the sentence heard.
        ASSERT_TRUE(waitUntil([&] { return mic.finished(); }, kLongWait));
    }

    const qint64 pid = app->processId();
    const QList<qint64> children = childrenOf(pid);
    keys.reset();  // our own connection to that server goes first
    if (c.ending == Ending::SignalAndServerGone) ::kill(pid_t(pid), SIGTERM);
    xserver.kill();

    // Ended through its own shut-down: devices and listeners released, then the last line.
    ASSERT_NO_FATAL_FAILURE(expectEndedByItself(*app));
    if (c.ending == Ending::ServerGoneOnly) {
        EXPECT_NE(app->exitCode(), 0);
        EXPECT_TRUE(programLog().contains("Vantrose: The display connection was lost; quitting"))
            << programLog().toStdString();
    }
    EXPECT_TRUE(programLog().contains("Pipeline: Teardown complete"));
    for (const qint64 child : children)
        EXPECT_TRUE(waitUntil([child] { return processGone(child); }, testDeadline(10s)))
            << "child " << child << " left running";
}

INSTANTIATE_TEST_SUITE_P(
    Moments, LogoutTest,
    ::testing::Values(LogoutCase{"AfterADictation", Moment::AfterADictation, Ending::SignalAndServerGone},
                      LogoutCase{"WhileRecording", Moment::WhileRecording, Ending::SignalAndServerGone},
                      LogoutCase{"IdleServerGoneOnly", Moment::Idle, Ending::ServerGoneOnly},
                      LogoutCase{"RecordingServerGoneOnly", Moment::WhileRecording, Ending::ServerGoneOnly}),
    [](const auto& info) { return std::string(info.param.name); });

// The display (an X server, or the compositor with its XWayland), the session bus and the audio
// server go away together, as at a logout, right after a dictation or while the user still holds
// the key: the program ends by itself, promptly, without a core, with that dictation in its
// history. Ten sessions in a row, for what happens only now and then.
enum class DisplayServer { X11, Weston };

struct SessionEndCase {
    const char* name;
    DisplayServer display;
    bool keyHeld;  // the logout comes while the user still holds the key and speaks
};

void PrintTo(const SessionEndCase& c, std::ostream* os) { *os << c.name; }

class SessionEndTest : public ProgramEndFixture<SessionEndCase> {
protected:
    void SetUp() override {
        ProgramEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        speech = spokenSentence(SpeechFixture::sentences().first());
        ASSERT_FALSE(speech.empty());
    }

    // One session: the display, its bus and its audio server start, the program starts and
    // dictates, then the three go.
    void runSession() {
        clearProgramFolders();
        seedSignedInAccount(server);
        // The session's own audio server, with a microphone the test speaks into.
        PrivateAudioServer audio(PrivateAudioServer::Microphone::Fifo);
        ASSERT_TRUE(audio.start()) << audio.log().toStdString();

        PrivateXServer xserver;
        std::unique_ptr<WestonCompositor> weston;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QString display;
        const SessionEndCase c = GetParam();
        if (c.display == DisplayServer::X11) {
            ASSERT_TRUE(xserver.start());
            display = xserver.display();
        } else {
            // Nested in the test desktop: headless Weston ends as soon as an X client takes the
            // clipboard, which the paste does.
            weston = std::make_unique<WestonCompositor>(WestonCompositor::Output::NestedInX11);
            ASSERT_TRUE(weston->start()) << weston->log().toStdString();
            display = weston->xDisplay();
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), weston->socket());
            env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        }
        PrivateSessionBus bus;
        ASSERT_TRUE(bus.start(display));
        // On Weston the hotkey comes through the desktop portal, on the session's own bus: an X11
        // key reaches no program there unless an XWayland window has the focus.
        std::unique_ptr<FakePortal> portal;
        if (weston) {
            portal =
                std::make_unique<FakePortal>(QStringList{QStringLiteral("--without=RemoteDesktop")}, bus.address());
            ASSERT_TRUE(portal->start());
        }
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        env.insert(QStringLiteral("PULSE_SERVER"), audio.address());
        env.insert(QStringLiteral("PULSE_CLIENTCONFIG"), audio.clientConfig());

        ProgramUnderTest app(env);
        ASSERT_NO_FATAL_FAILURE(launch(app));
        {
            ScopedDisplay scoped(display);
            std::optional<X11KeyInjector> keys;
            if (portal) {
                ASSERT_TRUE(waitUntil([] { return programLog().contains("HotkeySource: Global hotkey from: portal"); },
                                      kLongWait))
                    << programLog().toStdString();
            } else {
                keys.emplace(testXDisplay());
            }
            const auto key = [&](bool down) {
                if (!down && c.keyHeld) return true;  // still held when the session ends
                if (keys) return keys->sendKey(kRightAlt, down);
                down ? portal->activate(QStringLiteral("activate")) : portal->deactivate(QStringLiteral("activate"));
                return true;
            };
            const QString failure = holdKeyAndSpeak(
                key, [] { return programLog().contains("Pipeline: Listening (mic:"); }, speech, kLongWait,
                audio.micFifo());
            ASSERT_TRUE(failure.isEmpty()) << failure.toStdString() << "\n" << programLog().toStdString();
        }
        if (c.keyHeld) {
            // The live text has heard the sentence; nothing has ended the dictation.
            ASSERT_TRUE(waitUntil(
                [] { return programLog().contains(QRegularExpression("Pipeline: Live text — [1-9]")); }, kLongWait))
                << programLog().toStdString();
            EXPECT_FALSE(programLog().contains("Pipeline: Complete — "));
            // And a fresh recogniser has taken its cepstral mean from the voice, which decodes what
            // it heard once more: on a busy machine that alone can outlast the moment the program's
            // end gives the recogniser, and this case is about the end, not about that moment.
            ASSERT_TRUE(
                waitUntil([] { return programLog().contains("Cepstral mean taken from the words"); }, kLongWait))
                << programLog().toStdString();
        } else {
            ASSERT_TRUE(waitUntil([] { return programLog().contains("Pipeline: Complete — "); }, kLongWait))
                << programLog().toStdString();
        }

        bus.kill();
        audio.kill();
        if (weston) weston->kill();
        xserver.kill();

        ASSERT_NO_FATAL_FAILURE(expectEndedByItself(app));
        EXPECT_TRUE(app.exitCode() == 0 || app.exitCode() == 1) << app.exitCode();
        if (app.exitCode() == 1) {
            EXPECT_EQ(programLog().count(QStringLiteral("Vantrose: The display connection was lost; quitting")), 1)
                << programLog().toStdString();
        }
        EXPECT_EQ(savedDictationCount(), 1) << programLog().toStdString();
        if (c.keyHeld) {
            EXPECT_TRUE(programLog().contains("Session ending — dictation kept in the history"))
                << programLog().toStdString();
            // Every word spoken, the last too: the recogniser finished what it heard before the
            // text was kept (its live text lags the speech).
            const QStringList kept = savedDictationTexts();
            const QString sentence = SpeechFixture::sentences().first();
            ASSERT_EQ(kept.size(), 1);
            EXPECT_LT(SpeechFixture::wordErrorRate(sentence, kept.first()), 0.3) << kept.first().toStdString();
            EXPECT_TRUE(kept.first().toLower().contains(sentence.section(' ', -1))) << kept.first().toStdString();
        }
    }

    std::vector<float> speech;
};

TEST_P(SessionEndTest, TheProgramEndsByItselfTenTimesInARowWithTheDictationKept) {
    for (int run = 1; run <= 10; ++run) {
        SCOPED_TRACE(run);
        ASSERT_NO_FATAL_FAILURE(runSession());
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Displays, SessionEndTest,
                         ::testing::Values(SessionEndCase{"X11", DisplayServer::X11, false},
                                           SessionEndCase{"Weston", DisplayServer::Weston, false},
                                           SessionEndCase{"X11KeyHeld", DisplayServer::X11, true},
                                           SessionEndCase{"WestonKeyHeld", DisplayServer::Weston, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
