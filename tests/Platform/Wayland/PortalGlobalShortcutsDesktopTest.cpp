// The global shortcuts client against the fake portal on the test desktop's session bus: the
// session and its binding, press and release, a portal that restarts or goes quiet. How it fails
// to start is checked with the remote desktop client's failures (PortalFailureDesktopTest).
#include "Assembly/DesktopBackends.h"
#include "Platform/Wayland/PortalGlobalShortcuts.h"

#include "Foundation/Clock.h"
#include "Platform/KeyboardMonitor.h"
#include "Platform/Wayland/PortalShortcutKeys.h"
#include "support/AwaitTask.h"
#include "support/FakePortal.h"
#include "support/LogText.h"
#include "support/PortalDeadlines.h"
#include "support/TestEnvironment.h"
#include "support/TestSession.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;
using ShortcutsState = PortalGlobalShortcuts::State;

namespace {

const QList<HotkeyBinding> kEveryAction = {
    {HotkeyAction::activate, {Hotkey::rightOptionKeyCode, 0}},
    {HotkeyAction::lock, {49, Hotkey::optionFlag}},
    {HotkeyAction::pasteLastTranscript, {9, Hotkey::controlFlag | Hotkey::commandFlag}},
    {HotkeyAction::cancel, {Hotkey::escapeKeyCode, 0}},
};

// The client, the key adapter and the hotkey matching, wired as the program wires them.
struct Chain {
    Chain() {
        Clock::setCurrent(&clock);
        portal.setDeadlines(roomyPortalDeadlines());
        monitor.onPushToTalkDown = [this] { calls.emplace_back("down"); };
        monitor.onPushToTalkUp = [this] { calls.emplace_back("up"); };
        monitor.onLock = [this] { calls.emplace_back("lock"); };
        monitor.onDismiss = [this] { calls.emplace_back("cancel"); };
        monitor.setHotkeyBindings(kEveryAction);
        monitor.startWithoutKeySource();
        keys.setBindings(kEveryAction);
        QObject::connect(&portal, &PortalGlobalShortcuts::activated, [this](HotkeyAction a) { keys.activated(a); });
        QObject::connect(&portal, &PortalGlobalShortcuts::deactivated, [this](HotkeyAction a) { keys.deactivated(a); });
        QObject::connect(&portal, &PortalGlobalShortcuts::sessionEnded, [this] { keys.releaseAll(); });
    }
    ~Chain() { Clock::setCurrent(nullptr); }

    ShortcutsState start() { return AwaitTask::run(portal.start(kEveryAction), testDeadline(10s)); }
    bool waitForCalls(const std::vector<std::string>& expected) {
        return waitUntil([&] { return calls == expected; });
    }

    ManualClock clock;
    PortalGlobalShortcuts portal{testSession().currentDesktop};
    std::unique_ptr<DesktopBackend> desktop = makeDesktopBackend();
    KeyboardMonitor monitor{*desktop};
    std::vector<std::string> calls;
    PortalShortcutKeys keys{[this](const KeySourceEvent& e) { monitor.handleEvent(e); }};
};

TEST(PortalGlobalShortcutsTest, BindsOneShortcutPerActionWithTheUsersBindingAsTrigger) {
    FakePortal fake;
    ASSERT_TRUE(fake.start());
    Chain chain;
    ASSERT_EQ(chain.start(), ShortcutsState::active);
    EXPECT_TRUE(
        fake.log().contains("BindShortcuts activate=Alt_R lock=ALT+space paste_last_transcript=CTRL+LOGO+v cancel=-"))
        << fake.log().join("\n").toStdString();
    EXPECT_TRUE(chain.portal.isBound(HotkeyAction::activate));
    EXPECT_EQ(chain.portal.boundShortcuts().value(0).trigger, "Alt_R");
    EXPECT_TRUE(chain.portal.problem().isEmpty());
}

TEST(PortalGlobalShortcutsTest, ActivatedAndDeactivatedArePressAndRelease) {
    FakePortal fake;
    ASSERT_TRUE(fake.start());
    Chain chain;
    ASSERT_EQ(chain.start(), ShortcutsState::active);
    fake.activate("activate");
    EXPECT_TRUE(chain.waitForCalls({"down"}));
    fake.activate("cancel");
    fake.deactivate("cancel");
    fake.deactivate("activate");
    fake.activate("lock");
    fake.deactivate("lock");
    EXPECT_TRUE(chain.waitForCalls({"down", "cancel", "up", "lock"})) << chain.calls.size();
}

TEST(PortalGlobalShortcutsTest, AHeldPushToTalkIsReleasedWhenTheDesktopClosesTheSession) {
    FakePortal fake;
    ASSERT_TRUE(fake.start());
    Chain chain;
    ASSERT_EQ(chain.start(), ShortcutsState::active);
    fake.activate("activate");
    ASSERT_TRUE(chain.waitForCalls({"down"}));
    fake.closeSessions();  // and no Deactivated ever comes
    EXPECT_TRUE(chain.waitForCalls({"down", "up"}));
    EXPECT_EQ(chain.portal.state(), ShortcutsState::closed);
}

TEST(PortalGlobalShortcutsTest, APortalRestartingMidDictationReleasesAndBindsAgain) {
    FakePortal fake;
    ASSERT_TRUE(fake.start());
    Chain chain;
    ASSERT_EQ(chain.start(), ShortcutsState::active);
    fake.activate("activate");
    ASSERT_TRUE(chain.waitForCalls({"down"}));

    fake.drop();
    EXPECT_TRUE(chain.waitForCalls({"down", "up"}));
    EXPECT_TRUE(waitUntil([&] { return chain.portal.state() == ShortcutsState::portalGone; }));
    // The restarted portal still holds the old session under the kept name and never answers
    // for it: the session is made under a fresh name after the reply's deadline.
    fake.take();
    EXPECT_TRUE(waitUntil([&] { return chain.portal.state() == ShortcutsState::active; }, testDeadline(20s)));
    const QRegularExpression kept("session=vantrose( |$)"), fresh("session=vantrose_session_");
    EXPECT_EQ(fake.log().filter(kept).size(), 2) << fake.log().join("\n").toStdString();
    EXPECT_EQ(fake.log().filter(fresh).size(), 1) << fake.log().join("\n").toStdString();

    fake.activate("activate");  // the new session's shortcut
    EXPECT_TRUE(chain.waitForCalls({"down", "up", "down"}));
    fake.deactivate("activate");
    EXPECT_TRUE(chain.waitForCalls({"down", "up", "down", "up"}));

    // Once the kept name is free again, the next session goes back to it.
    fake.closeSessions();
    EXPECT_TRUE(waitUntil([&] { return fake.log().filter(kept).size() == 3; }, testDeadline(20s)));
    EXPECT_TRUE(waitUntil([&] { return chain.portal.state() == ShortcutsState::active; }));
    EXPECT_EQ(fake.log().filter(fresh).size(), 1);
}

TEST(PortalGlobalShortcutsTest, APortalRestartingWhileTheUserChoosesBindsAgainWhenBack) {
    FakePortal fake;
    ASSERT_TRUE(fake.start());
    fake.setMode("BindShortcuts", "silent");  // the desktop's dialog is still open
    Chain chain;
    chain.portal.setDeadlines({testDeadline(5s), testDeadline(5s), testDeadline(30s)});
    chain.portal.start(kEveryAction);  // runs on by itself
    ASSERT_TRUE(waitUntil([&] { return !fake.log().filter("BindShortcuts").isEmpty(); }));

    fake.setMode("BindShortcuts", "accept");
    fake.drop();
    EXPECT_TRUE(waitUntil([&] { return chain.portal.state() == ShortcutsState::portalGone; }));
    fake.take();
    EXPECT_TRUE(waitUntil([&] { return chain.portal.state() == ShortcutsState::active; }, testDeadline(20s)));
}

TEST(PortalGlobalShortcutsTest, StoppingClosesTheSessionAndReleases) {
    FakePortal fake;
    ASSERT_TRUE(fake.start());
    Chain chain;
    ASSERT_EQ(chain.start(), ShortcutsState::active);
    fake.activate("activate");
    ASSERT_TRUE(chain.waitForCalls({"down"}));
    chain.portal.stop();
    EXPECT_TRUE(chain.waitForCalls({"down", "up"}));
    EXPECT_TRUE(waitUntil([&] { return fake.log().contains("Session.Close"); }));
    fake.activate("activate");  // a late signal for the old session changes nothing
    QCoreApplication::processEvents();
    EXPECT_EQ(chain.calls, (std::vector<std::string>{"down", "up"}));
}

TEST(PortalGlobalShortcutsTest, MalformedSignalsAreIgnoredAndLoggedOnce) {
    FakePortal fake;
    ASSERT_TRUE(fake.start());
    Chain chain;
    ASSERT_EQ(chain.start(), ShortcutsState::active);
    const qsizetype mark = logMark();
    fake.sendGarbageSignals();
    fake.sendGarbageSignals();
    fake.activate("lock");
    ASSERT_TRUE(chain.waitForCalls({"lock"}));
    const QString log = loggedTextSince(mark);
    EXPECT_EQ(log.count("malformed signal from the desktop portal: Activated"), 1) << log.toStdString();
    EXPECT_EQ(log.count("malformed signal from the desktop portal: Deactivated"), 1) << log.toStdString();
}

TEST(PortalGlobalShortcutsTest, ABindingWithoutPushToTalkSaysSo) {
    FakePortal fake;
    ASSERT_TRUE(fake.start());
    fake.setMode("BindShortcuts", "bind-none");
    Chain chain;
    EXPECT_EQ(chain.start(), ShortcutsState::active);
    EXPECT_FALSE(chain.portal.isBound(HotkeyAction::activate));
}

}  // namespace
