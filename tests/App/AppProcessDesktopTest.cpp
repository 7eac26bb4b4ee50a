#include "Auth/AuthManager.h"
#include "Foundation/UserDefaults.h"

#include "support/DesktopEntryActions.h"
#include "support/FixtureApp.h"
#include "support/ProgramUnderTest.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QMap>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

#include <sys/utsname.h>

namespace {

// The built program, started with this test's throwaway folders on the virtual desktop.
class AppProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ProgramUnderTest::isBuilt());
        QFile::remove(programLogPath());
    }

    static void seedSignedIn() {
        UserDefaults::shared().setValue(AuthManager::accessTokenKey, "stored-token");
        UserDefaults::shared().sync();
    }

    ProgramUnderTest* launch(const QStringList& arguments = {},
                             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        processes.push_back(std::make_unique<ProgramUnderTest>(environment));
        processes.back()->start(arguments);
        return processes.back().get();
    }

    static bool logShows(const QString& text, int times = 1,
                         std::chrono::milliseconds timeout = testDeadline(std::chrono::seconds(20))) {
        return waitUntil([&] { return programLog().count(text) >= times; }, timeout);
    }

    // Each ended with the test, if still running.
    std::vector<std::unique_ptr<ProgramUnderTest>> processes;
};

struct SignalCase {
    int signal;
    const char* name;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class AppShutdownTest : public AppProcessTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(AppShutdownTest, SignedInStartReachesTheHubAndASignalShutsDownInOrder) {
    seedSignedIn();
    ProgramUnderTest* app = launch();
    ASSERT_TRUE(app->waitForHub());

    QString text = programLog();
    struct utsname machine {};
    ASSERT_EQ(::uname(&machine), 0);
    EXPECT_TRUE(text.contains("=== Vantrose v0.1.3 starting ==="));
    EXPECT_TRUE(text.contains(QStringLiteral("Architecture: ") + machine.machine));
    EXPECT_TRUE(text.contains("StatusItem: "));
    EXPECT_TRUE(text.contains("LaunchAfterAuth: AX=true Mic=true")) << text.toStdString();
    EXPECT_LT(text.indexOf("Vantrose: Application launching..."),
              text.indexOf("LaunchAfterAuth: All permissions granted"));

    ::kill(app->processId(), GetParam().signal);
    ASSERT_TRUE(app->waitForFinished(15000));
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 0);
    text = programLog();
    const qsizetype received = text.indexOf("Vantrose: Received signal");
    const qsizetype teardown = text.indexOf("Pipeline: Teardown complete");
    const qsizetype terminated = text.indexOf("Vantrose: Application terminated");
    ASSERT_GE(received, 0);
    EXPECT_LT(received, teardown);
    EXPECT_LT(teardown, terminated);
}

INSTANTIATE_TEST_SUITE_P(Signals, AppShutdownTest,
                         ::testing::Values(SignalCase{SIGTERM, "SIGTERM"}, SignalCase{SIGINT, "SIGINT"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppProcessTest, SignedOutStartOpensOnboardingWithoutThePermissionGate) {
    ProgramUnderTest* app = launch();
    ASSERT_TRUE(logShows("Vantrose: Application launched successfully"));
    EXPECT_TRUE(logShows("Windows: Onboarding window shown"));
    EXPECT_FALSE(programLog().contains("LaunchAfterAuth"));
    app->terminate();
    EXPECT_TRUE(app->waitForFinished(15000));
}

TEST_F(AppProcessTest, ASecondStartHandsItsURLToTheRunningInstanceAndExits) {
    seedSignedIn();
    ProgramUnderTest* app = launch();
    ASSERT_TRUE(logShows("Vantrose: Application launched successfully"));

    ProgramUnderTest* second = launch({"vantrose://auth/callback?code=SECRETCODE&state=SECRETSTATE"});
    ASSERT_TRUE(second->waitForFinished(15000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(logShows("Auth: Received URL callback: vantrose://auth/callback?code=<redacted>&state=<redacted>"))
        << programLog().toStdString();
    EXPECT_EQ(programLog().count("=== Vantrose v0.1.3 starting ==="), 1);  // the second one never started up
    EXPECT_FALSE(programLog().contains("SECRETCODE"));
    EXPECT_FALSE(programLog().contains("SECRETSTATE"));
    EXPECT_EQ(app->state(), QProcess::Running);
    app->terminate();
    EXPECT_TRUE(app->waitForFinished(15000));
}

// On a desktop without a tray (this one has none) the hub, once closed, comes back when the
// program is started again.
TEST_F(AppProcessTest, WithoutATrayASecondStartBringsTheClosedHubBack) {
    seedSignedIn();
    ProgramUnderTest* app = launch();
    ASSERT_TRUE(app->waitForHub());
    EXPECT_TRUE(programLog().contains("StatusItem: No system tray on this desktop"));
    const auto hubShown = [] { return ProgramUnderTest::hubWindow() != 0; };
    ASSERT_TRUE(waitUntil(hubShown, testDeadline(std::chrono::seconds(20))));
    // Closed as a user closes it: the window manager's Alt+F4 on the active hub.
    ASSERT_TRUE(waitUntil(
        [] {
            return runTool("xdotool", {"getactivewindow", "getwindowname"}).trimmed() == "Vantrose";
        },
        testDeadline(std::chrono::seconds(20))));
    bool closed = false;
    runTool("xdotool", {"key", "alt+F4"}, {}, &closed);
    ASSERT_TRUE(closed);
    ASSERT_TRUE(waitUntil([&] { return !hubShown(); }, testDeadline(std::chrono::seconds(20))));

    ProgramUnderTest* second = launch();
    ASSERT_TRUE(second->waitForFinished(15000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(logShows("Windows: Hub window shown", 2)) << programLog().toStdString();
    EXPECT_TRUE(waitUntil(hubShown, testDeadline(std::chrono::seconds(20))));
    EXPECT_EQ(programLog().count("=== Vantrose v0.1.3 starting ==="), 1);
    EXPECT_EQ(app->state(), QProcess::Running);
    app->terminate();
    EXPECT_TRUE(app->waitForFinished(15000));
}

// How a launcher starts the program a second time: from a terminal (no startup id), an X11
// launcher (DESKTOP_STARTUP_ID) or a Wayland one (XDG_ACTIVATION_TOKEN, which carries no time).
struct LaunchCase {
    const char* name;
    const char* variable;  // empty: none
    const char* startupId;
};

void PrintTo(const LaunchCase& c, std::ostream* os) { *os << c.name; }

class SecondStartTest : public AppProcessTest, public ::testing::WithParamInterface<LaunchCase> {};

// A second start brings the minimised hub back, un-minimised and active, while another
// program had the focus.
TEST_P(SecondStartTest, BringsTheMinimisedHubBackActive) {
    seedSignedIn();
    ProgramUnderTest* app = launch();
    ASSERT_TRUE(app->waitForHub());
    const unsigned long hub = ProgramUnderTest::waitForHubWindow();
    ASSERT_NE(hub, 0UL);
    const QString hubId = QString::number(hub);
    const auto wmState = [&] { return QString::fromUtf8(runTool("xprop", {"-id", hubId, "_NET_WM_STATE"})); };
    bool ok = false;
    runTool("xdotool", {"windowminimize", hubId}, {}, &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(
        waitUntil([&] { return wmState().contains("_NET_WM_STATE_HIDDEN"); }, testDeadline(std::chrono::seconds(10))))
        << wmState().toStdString();
    FixtureApp other;
    ASSERT_TRUE(other.start());
    ASSERT_NE(activeWindowId(), hub);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DESKTOP_STARTUP_ID");
    env.remove("XDG_ACTIVATION_TOKEN");
    if (*GetParam().variable) env.insert(GetParam().variable, GetParam().startupId);
    ProgramUnderTest* second = launch({}, env);
    ASSERT_TRUE(second->waitForFinished(15000));
    EXPECT_EQ(second->exitCode(), 0);

    EXPECT_TRUE(
        waitUntil([&] { return !wmState().contains("_NET_WM_STATE_HIDDEN"); }, testDeadline(std::chrono::seconds(10))))
        << wmState().toStdString();
    EXPECT_TRUE(waitUntil([&] { return activeWindowId() == hub; }, testDeadline(std::chrono::seconds(10))))
        << "active: " << activeWindowId() << ", hub: " << hub;
    if (*GetParam().startupId) {
        // The launch's id is on the window, where the window manager matches it to the launch.
        const QString property = QString::fromUtf8(runTool("xprop", {"-id", hubId, "_NET_STARTUP_ID"}));
        EXPECT_TRUE(property.contains(QString::fromLatin1(GetParam().startupId))) << property.toStdString();
    }
    EXPECT_EQ(programLog().count("=== Vantrose v0.1.3 starting ==="), 1);
    app->terminate();
    EXPECT_TRUE(app->waitForFinished(15000));
}

INSTANTIATE_TEST_SUITE_P(Launchers, SecondStartTest,
                         ::testing::Values(LaunchCase{"Terminal", "", ""},
                                           LaunchCase{"StartupNotification", "DESKTOP_STARTUP_ID",
                                                      "launcher-42-test_TIME0"},
                                           LaunchCase{"ActivationToken", "XDG_ACTIVATION_TOKEN", "wayland-token-7"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppProcessTest, AKilledInstanceDoesNotKeepTheNextOneFromStarting) {
    ProgramUnderTest* first = launch();
    ASSERT_TRUE(logShows("Vantrose: Application launched successfully"));
    first->kill();  // no chance to remove its socket
    ASSERT_TRUE(first->waitForFinished(5000));
    ProgramUnderTest* next = launch();
    EXPECT_TRUE(logShows("Vantrose: Application launched successfully", 2)) << programLog().toStdString();
    EXPECT_EQ(next->state(), QProcess::Running);
    next->terminate();
    EXPECT_TRUE(next->waitForFinished(15000));
}

// Where the desktop shows no tray (this one shows none), the entry's actions reach the menu's:
// one that finds no program running starts it and then does what it asks, the others hand the
// request to the running program, and Quit ends it in order; Quit with nothing running starts
// nothing.
TEST_F(AppProcessTest, WithoutATrayTheDesktopEntrysActionsReachTheMenusActions) {
    const QMap<QString, QStringList> actions =
        desktopEntryActionArguments(QStringLiteral(VANTROSE_BINARY_DIR "/resources/vantrose.desktop"));
    ASSERT_EQ(actions.keys(), (QStringList{"history", "hub", "quit", "settings"}));
    const auto windowShown = [](const QString& title) {
        bool ok = false;
        const QByteArray found = runTool("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"}, {}, &ok);
        return ok && !found.trimmed().isEmpty();
    };
    seedSignedIn();
    ProgramUnderTest* app = launch(actions["history"]);
    ASSERT_TRUE(app->waitForHub());
    EXPECT_TRUE(waitUntil([&] { return windowShown("Dictation History"); }, testDeadline(std::chrono::seconds(20))));

    ProgramUnderTest* settings = launch(actions["settings"]);
    ASSERT_TRUE(settings->waitForFinished(15000));
    EXPECT_EQ(settings->exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return windowShown("Vantrose Settings"); }, testDeadline(std::chrono::seconds(20))));

    ProgramUnderTest* quit = launch(actions["quit"]);
    ASSERT_TRUE(quit->waitForFinished(15000));
    EXPECT_EQ(quit->exitCode(), 0);
    ASSERT_TRUE(app->waitForFinished(15000)) << programLog().toStdString();
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 0);
    EXPECT_TRUE(programLog().contains("Pipeline: Teardown complete")) << programLog().toStdString();

    ProgramUnderTest* quitAgain = launch(actions["quit"]);
    ASSERT_TRUE(quitAgain->waitForFinished(15000));
    EXPECT_EQ(quitAgain->exitCode(), 0);
    EXPECT_EQ(programLog().count("=== Vantrose v0.1.3 starting ==="), 1) << programLog().toStdString();
}

struct NoDisplayCase {
    const char* name;
    const char* display;         // nullptr: DISPLAY not set
    const char* waylandDisplay;  // nullptr: WAYLAND_DISPLAY not set
    const char* message;
};

void PrintTo(const NoDisplayCase& c, std::ostream* os) { *os << c.name; }

class AppWithoutDisplayTest : public AppProcessTest, public ::testing::WithParamInterface<NoDisplayCase> {};

// The toolkit would abort (and dump core) before a word is logged: the program says why instead.
TEST_P(AppWithoutDisplayTest, ExitsWithAClearMessage) {
    const NoDisplayCase c = GetParam();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("XDG_SESSION_TYPE"));
    if (c.display) env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(c.display));
    if (c.waylandDisplay) env.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLatin1(c.waylandDisplay));
    ProgramUnderTest app(env);
    app.setProcessChannelMode(QProcess::SeparateChannels);  // its error output is read below
    app.start();
    ASSERT_TRUE(app.waitForFinished(30000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(app.exitCode(), 0);
    const QString err = QString::fromLocal8Bit(app.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("vantrose: ") + c.message)) << err.toStdString();
    EXPECT_TRUE(programLog().contains(QStringLiteral("Vantrose: ") + c.message)) << programLog().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Displays, AppWithoutDisplayTest,
                         ::testing::Values(NoDisplayCase{"Unset", nullptr, nullptr,
                                                         "No display: neither WAYLAND_DISPLAY nor DISPLAY is set."},
                                           NoDisplayCase{"Unreachable", ":4093", nullptr,
                                                         "Cannot open the X11 display \":4093\"."},
                                           NoDisplayCase{"NoCompositor", ":4093", "wayland-nobody",
                                                         "Cannot reach the Wayland compositor \"wayland-nobody\"."}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
