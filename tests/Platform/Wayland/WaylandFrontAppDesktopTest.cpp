// The application in front on Wayland: from the compositor's list of windows (Sway) and from the
// accessibility bus's focus events (Weston), with native Wayland GTK windows.
#include "Foundation/MainThread.h"
#include "Platform/Atspi/AtspiClient.h"
#include "Platform/Wayland/AtspiFocusTracker.h"
#include "Platform/Wayland/ForeignToplevelTracker.h"

#include "support/LogText.h"
#include "support/TestEnvironment.h"
#include "support/WaylandCompositors.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// A desktop entry for zenity in the test's own data folder, so the name comes from it.
bool installZenityEntry() { return TestEnvironment::installDesktopEntry("zenity", "Zenity Dialogs"); }

// The client's own account of the focus changes it followed, for a failure's message.
std::string focusLog(qsizetype mark) {
    QStringList lines = loggedTextSince(mark).split(QLatin1Char('\n'));
    lines.removeIf([](const QString& line) { return !line.contains(QLatin1String("Focus moved to")); });
    return lines.join(QLatin1Char('\n')).toStdString();
}

// What a failed expectation shows of an application in front.
std::string described(const std::optional<WaylandFrontApp>& front) {
    if (!front) return "nothing";
    return QStringLiteral("pid %1, \"%2\" (%3), title \"%4\"")
        .arg(front->pid)
        .arg(front->appName, front->appId, front->title)
        .toStdString();
}

TEST(WaylandFrontAppDesktopTest, TheCompositorsListOfWindowsFollowsTheActiveOne) {
    SwayCompositor sway;
    if (!sway.start()) {
        if (!sway.skipReason().isEmpty()) GTEST_SKIP() << sway.skipReason().toStdString();
        FAIL() << "Sway did not start:\n" << sway.log().toStdString();
    }
    ASSERT_TRUE(installZenityEntry());
    ForeignToplevelTracker tracker;
    std::optional<WaylandFrontApp> handed;  // what the handler was given last, on the main thread
    int calls = 0;
    ASSERT_TRUE(tracker.start(
        [&](const std::optional<WaylandFrontApp>& front) {
            EXPECT_TRUE(isMainThread());
            handed = front;
            ++calls;
        },
        sway.socket()));
    EXPECT_TRUE(tracker.isRunning());
    EXPECT_FALSE(tracker.latest());

    auto inFront = [&](const QString& title) {
        return waitUntil([&] { return handed && handed->title == title && tracker.latest() == handed; },
                         testDeadline(10s));
    };
    auto first = std::make_unique<WaylandGtkEntry>(sway.socket(), "First field");
    ASSERT_TRUE(inFront("First field"));
    EXPECT_EQ(handed->appId, "zenity");
    EXPECT_EQ(handed->appName, "Zenity Dialogs");
    EXPECT_EQ(handed->pid, 0);  // the list names no process
    {
        WaylandGtkEntry second(sway.socket(), "Second field");
        ASSERT_TRUE(inFront("Second field"));
    }
    // The second window closed: the first is active again; with none left, nothing is.
    ASSERT_TRUE(inFront("First field"));
    const int callsBefore = calls;
    first.reset();
    EXPECT_TRUE(waitUntil([&] { return calls > callsBefore && !handed && !tracker.latest(); }, testDeadline(10s)));
}

// Sway lists an XWayland window under its X class ("Zenity") and a native one under its app id
// ("zenity"): one program, so one identifier, and one desktop entry's name.
TEST(WaylandFrontAppDesktopTest, AnXWaylandWindowIsNamedAsTheSameProgramsNativeOne) {
    SwayCompositor sway;
    if (!sway.start()) {
        if (!sway.skipReason().isEmpty()) GTEST_SKIP() << sway.skipReason().toStdString();
        FAIL() << "Sway did not start:\n" << sway.log().toStdString();
    }
    ASSERT_TRUE(installZenityEntry());
    ForeignToplevelTracker tracker;
    std::optional<WaylandFrontApp> handed;
    ASSERT_TRUE(tracker.start([&](const std::optional<WaylandFrontApp>& front) { handed = front; }, sway.socket()));
    auto inFront = [&](const QString& title) {
        return waitUntil([&] { return handed && handed->title == title; }, testDeadline(10s));
    };

    WaylandGtkEntry native(sway.socket(), "Native field");
    ASSERT_TRUE(inFront("Native field"));
    const WaylandFrontApp nativeApp = *handed;
    EXPECT_EQ(nativeApp.appId, "zenity");

    ChildProcess onXWayland = sway.startXClient("zenity", {"--entry", "--title", "XWayland field"});
    ASSERT_TRUE(inFront("XWayland field")) << sway.log().toStdString();
    EXPECT_EQ(handed->appId, nativeApp.appId);
    EXPECT_EQ(handed->appName, "Zenity Dialogs");
}

TEST(WaylandFrontAppDesktopTest, NoListOfWindowsIsAClearFailure) {
    WestonCompositor weston;  // offers no such list
    ASSERT_TRUE(weston.start()) << weston.log().toStdString();
    ForeignToplevelTracker tracker;
    EXPECT_FALSE(tracker.start([](const std::optional<WaylandFrontApp>&) {}, weston.socket()));
    EXPECT_FALSE(tracker.isRunning());
}

// Weston's headless back-end has no seat, so no window there ever takes the focus; nested in the
// test desktop's X server it has one.
TEST(WaylandFrontAppDesktopTest, FocusEventsOfTheAccessibilityBusNameTheApplicationInFront) {
    WestonCompositor weston(WestonCompositor::Output::NestedInX11);
    ASSERT_TRUE(weston.start()) << weston.log().toStdString();
    ASSERT_TRUE(installZenityEntry());
    // The window's title is read from the application as the focus event arrives, while a new
    // window's program may still be busy starting: a busy machine gives those calls the time of
    // a wait, not the half second after which the program takes an application for frozen.
    AtspiClient::shared().setCallTimeout(testDeadline(500ms));
    const std::shared_ptr<void> callTimeoutBack(nullptr, [](void*) { AtspiClient::shared().setCallTimeout(500ms); });
    const qsizetype mark = logMark();
    AtspiFocusTracker tracker;
    std::optional<WaylandFrontApp> handed;
    QStringList handedTitles;  // every change the handler was given, for a failure's message
    ASSERT_TRUE(tracker.start([&](const WaylandFrontApp& front, AtspiFocusTracker::Reason) {
        EXPECT_TRUE(isMainThread());
        handed = front;
        handedTitles << QStringLiteral("%1 \"%2\"").arg(front.pid).arg(front.title);
    }));

    WaylandGtkEntry first(weston.socket(), "First field on Weston");
    ASSERT_TRUE(waitUntil([&] { return handed && handed->pid == first.pid(); }, testDeadline(15s)))
        << "first is " << first.pid() << "; handed: " << handedTitles.join(", ").toStdString() << "\n"
        << focusLog(mark);
    EXPECT_EQ(handed->appId, "zenity");
    EXPECT_EQ(handed->appName, "Zenity Dialogs");
    EXPECT_EQ(handed->title, "First field on Weston") << handedTitles.join(", ").toStdString() << "\n"
                                                      << focusLog(mark);
    EXPECT_EQ(tracker.latest(), handed) << described(tracker.latest()) << " / " << described(handed);
    // The element that has the focus is the window's text field.
    const AtspiFocusRead field = AtspiClient::shared().readFocusedField(first.pid());
    EXPECT_EQ(field.status, AtspiFocusRead::Status::Ok);
    EXPECT_TRUE(field.field.isTextInputRole) << field.field.role.toStdString();

    WaylandGtkEntry second(weston.socket(), "Second field on Weston");
    ASSERT_TRUE(waitUntil([&] { return handed && handed->pid == second.pid(); }, testDeadline(15s)))
        << "second is " << second.pid() << "; handed: " << handedTitles.join(", ").toStdString() << "\n"
        << focusLog(mark);
    EXPECT_EQ(handed->title, "Second field on Weston") << handedTitles.join(", ").toStdString();

    tracker.stop();
    EXPECT_FALSE(tracker.isRunning());
}

}  // namespace
