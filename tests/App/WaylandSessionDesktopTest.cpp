// The built program on a Wayland session (Weston with XWayland, nested in the test desktop so its
// seat gives windows the focus): it starts on the Wayland back-end, follows the native
// application in front, and ends as at logout when the compositor goes away.
#include "Foundation/AppPaths.h"

#include "support/DesktopDictation.h"
#include "support/FixtureApp.h"
#include "support/LoopbackVendorServer.h"
#include "support/MicFeeder.h"
#include "support/PrivateXServer.h"
#include "support/ProgramUnderTest.h"
#include "support/TestEnvironment.h"
#include "support/WaylandCompositors.h"

#include <QDir>

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;

const int kEndDeadlineMs = int(testDeadline(std::chrono::seconds(15)).count());

// Activation requests (_NET_ACTIVE_WINDOW messages to the root window) seen on an X display from
// the moment this is made, as the window manager receives them.
class ActivationRequests {
public:
    explicit ActivationRequests(const QString& display) : m_display(XOpenDisplay(display.toLocal8Bit().constData())) {
        if (!m_display) return;
        m_atom = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
        XSync(m_display, False);
    }
    ~ActivationRequests() {
        if (m_display) XCloseDisplay(m_display);
    }
    ActivationRequests(const ActivationRequests&) = delete;
    ActivationRequests& operator=(const ActivationRequests&) = delete;

    // Whether a request for `window` has come by now.
    bool cameFor(unsigned long window) {
        if (!m_display) return false;
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == m_atom)
                m_windows.insert(event.xclient.window);
        }
        return m_windows.count(window) > 0;
    }

private:
    Display* m_display;
    Atom m_atom = None;
    std::set<unsigned long> m_windows;
};

// A signed-in account on a fresh log and data folder, and Weston with XWayland nested in the test
// desktop; the program's environment makes it a Wayland session there.
class WaylandSessionDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MicFeeder::available()) GTEST_SKIP() << "needs the virtual desktop (scripts/with-desktop.sh)";
        ASSERT_TRUE(ProgramUnderTest::isBuilt());
        ASSERT_TRUE(weston.start()) << weston.log().toStdString();
        ASSERT_TRUE(server.start());
        server.setLLMProviders(QJsonObject{{"loopback", false}});
        seedSignedInAccount(server);
        QDir(AppPaths::logDir()).removeRecursively();
        QDir(AppPaths::dataDir()).removeRecursively();
    }

    QProcessEnvironment sessionEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), weston.socket());
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("DISPLAY"), weston.xDisplay());
        return env;
    }

    WestonCompositor weston{WestonCompositor::Output::NestedInX11};
    LoopbackVendorServer server;
};

TEST_F(WaylandSessionDesktopTest, StartsOnTheWaylandBackEndFollowsTheFrontAndEndsWithTheCompositor) {
    ProgramUnderTest app(sessionEnvironment());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForLog("Pipeline: Setup complete"));
    EXPECT_TRUE(programLog().contains("Desktop: wayland session")) << programLog().toStdString();
    EXPECT_TRUE(programLog().contains("Pipeline: Keyboard monitor: true")) << programLog().toStdString();
    // No portal, no keyboard device here: the hotkey falls back to XWayland, and the log says what
    // is missing.
    EXPECT_TRUE(waitUntil([] { return programLog().contains("HotkeySource: Global hotkey from: x11"); }, kLongWait))
        << programLog().toStdString();
    EXPECT_TRUE(waitUntil(
        [] { return programLog().contains("The hotkey works only while an X11 (XWayland) window has the focus"); },
        testDeadline(5s)))
        << programLog().toStdString();
    EXPECT_TRUE(programLog().contains("AppDetector: Front application from: accessibility"))
        << programLog().toStdString();

    // A native Wayland field takes the focus: it is the application in front.
    WaylandGtkEntry field(weston.socket(), "Field in front");
    EXPECT_TRUE(
        waitUntil([] { return programLog().contains(QRegularExpression("App changed → .* \\(zenity\\)")); }, kLongWait))
        << programLog().toStdString();

    // The session ends: the compositor goes away, and the program with it.
    weston.kill();
    ASSERT_TRUE(app.waitForFinished(kEndDeadlineMs)) << "still running\n" << programLog().toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << programLog().toStdString();
    EXPECT_NE(app.exitCode(), 0);
    EXPECT_TRUE(programLog().contains("Vantrose: The display connection was lost; quitting"))
        << programLog().toStdString();
    EXPECT_TRUE(waitUntil([] { return programLog().contains("Vantrose: Application terminated"); }, testDeadline(5s)))
        << programLog().toStdString();
}

// A second start on the Wayland session, from a launcher that hands it an activation token, while
// another program has the focus: the running instance shows its hub and asks the desktop to
// activate it with that token. The program's windows are XWayland's, so the request goes to the
// compositor's X11 window manager: the token as the window's startup id, then the activation
// message. Weston 10's window manager neither minimises XWayland windows on request nor acts on
// activation messages, so this checks what it can: the hub shown and not minimised, the token on
// it and the request made (whether it comes to the front is checked on X11).
TEST_F(WaylandSessionDesktopTest, ASecondStartShowsTheHubAndAsksForItsActivationWithTheToken) {
    QProcessEnvironment env = sessionEnvironment();
    env.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
    env.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
    ProgramUnderTest app(env);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForHub());

    ScopedDisplay display(weston.xDisplay());
    const unsigned long hub = ProgramUnderTest::waitForHubWindow(ProgramUnderTest::kStartWait);
    ASSERT_NE(hub, 0UL);
    const QString hubId = QString::number(hub);
    const auto windowState = [&] { return QString::fromUtf8(runTool("xprop", {"-id", hubId, "WM_STATE"})); };
    ASSERT_TRUE(waitUntil([&] { return windowState().contains("Normal"); }, testDeadline(20s)))
        << windowState().toStdString();
    // Another program takes the focus.
    FixtureApp other;
    ASSERT_TRUE(other.start());
    ASSERT_NE(activeWindowId(), hub);
    ActivationRequests requests(weston.xDisplay());

    const QString token = QStringLiteral("weston-launch-token-31");
    env.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), token);
    ProgramUnderTest second(env);
    second.start();
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);

    // The hub is shown, not minimised, and the desktop was asked with the launch's token.
    EXPECT_TRUE(waitUntil([&] { return windowState().contains("Normal"); }, testDeadline(20s)))
        << windowState().toStdString();
    EXPECT_TRUE(waitUntil(
        [] {
            return programLog().contains(
                "Windows: Asked the desktop to activate the window hubWindow for the launch's startup id");
        },
        testDeadline(20s)))
        << programLog().toStdString();
    const QString startupId = QString::fromUtf8(runTool("xprop", {"-id", hubId, "_NET_STARTUP_ID"}));
    EXPECT_TRUE(startupId.contains(token)) << startupId.toStdString();
    EXPECT_TRUE(waitUntil([&] { return requests.cameFor(hub); }, testDeadline(20s)))
        << "no activation request for the hub";
    EXPECT_EQ(programLog().count("=== Vantrose v0.1.3 starting ==="), 1);
    EXPECT_EQ(app.state(), QProcess::Running);
    app.terminate();
    EXPECT_TRUE(app.waitForFinished(kEndDeadlineMs));
}

}  // namespace
