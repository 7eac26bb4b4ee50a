// The portal clients against the real portal front-end (xdg-desktop-portal) on the test's bus:
// with the project's scripted back-end behind it, with KDE's own back-end and kglobalaccel on the
// test desktop's X display, and with GNOME's back-end on mutter.
#include "Foundation/UserDefaults.h"
#include "Models/KeyCodeTable.h"
#include "Models/VantroseSettings.h"
#include "Platform/Wayland/HeldKeys.h"
#include "Platform/Wayland/HotkeySourceChooser.h"
#include "Platform/Wayland/PortalGlobalShortcuts.h"
#include "Platform/Wayland/PortalPasteChord.h"
#include "Platform/Wayland/PortalRemoteDesktop.h"
#include "Platform/Wayland/WaylandBackend.h"
#include "Platform/Wayland/WaylandKeySource.h"
#include "support/AwaitTask.h"
#include "support/FakePortal.h"
#include "support/GnomeDesktop.h"
#include "support/KdeShortcuts.h"
#include "support/KeyEventLog.h"
#include "support/LogText.h"
#include "support/PortalDeadlines.h"
#include "support/RealPortal.h"
#include "support/TestEnvironment.h"
#include "support/TestSession.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using ShortcutsState = PortalGlobalShortcuts::State;
using DesktopState = PortalRemoteDesktop::State;

namespace {

constexpr uint32_t kControlL = 0xffe3, kV = 0x76;

const QList<HotkeyBinding> kActivateAndPasteLast = {
    {HotkeyAction::activate, {Hotkey::rightOptionKeyCode, 0}},
    {HotkeyAction::pasteLastTranscript, {9, Hotkey::controlFlag | Hotkey::commandFlag}},
};

// Both clients as the program holds them, with what their shortcuts reported.
struct Clients {
    Clients() {
        shortcuts.setDeadlines(roomyPortalDeadlines());
        desktop.setDeadlines(roomyPortalDeadlines());
        QObject::connect(&shortcuts, &PortalGlobalShortcuts::activated,
                         [this](HotkeyAction a) { events.push_back("down " + rawValue(a).toStdString()); });
        QObject::connect(&shortcuts, &PortalGlobalShortcuts::deactivated,
                         [this](HotkeyAction a) { events.push_back("up " + rawValue(a).toStdString()); });
    }
    ShortcutsState bind() { return AwaitTask::run(shortcuts.start(kActivateAndPasteLast), testDeadline(30s)); }
    DesktopState startDesktop() { return AwaitTask::run(desktop.start(), testDeadline(30s)); }
    bool paste() { return AwaitTask::run(desktop.sendChord({kControlL, kV}), testDeadline(10s)); }
    bool waitForEvents(const std::vector<std::string>& expected) {
        return waitUntil([&] { return events == expected; });
    }

    PortalGlobalShortcuts shortcuts{testSession().currentDesktop};
    PortalRemoteDesktop desktop{UserDefaults::shared()};
    std::vector<std::string> events;
};

const QStringList kPressAndRelease = kPrimerKeys + kPasteChordKeys;

class RealPortalTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!RealPortal::installed()) GTEST_SKIP() << "xdg-desktop-portal is not installed";
        ASSERT_TRUE(backend.start());
        ASSERT_TRUE(portal.start()) << portal.log().toStdString();
    }
    QString diagnostics() { return backend.log().join("\n") + "\n--- front-end:\n" + portal.log().right(4000); }

    FakePortalBackend backend;
    RealPortal portal{{FakePortalBackend::entry({"GlobalShortcuts", "RemoteDesktop"})}};
};

}  // namespace

TEST_F(RealPortalTest, BindsAndADictationThroughActivatedAndDeactivatedPastesThroughRemoteDesktop) {
    Clients clients;
    ASSERT_EQ(clients.bind(), ShortcutsState::active) << diagnostics().toStdString();
    // The shortcuts go with the session as well as with the binding: some desktops register only those.
    EXPECT_TRUE(
        backend.log().filter("CreateSession shortcuts: activate=Alt_R paste_last_transcript=CTRL+LOGO+v").size() == 1)
        << diagnostics().toStdString();
    EXPECT_TRUE(clients.shortcuts.isBound(HotkeyAction::activate));
    ASSERT_EQ(clients.startDesktop(), DesktopState::ready) << diagnostics().toStdString();

    backend.activate("activate");
    backend.deactivate("activate");
    EXPECT_TRUE(clients.waitForEvents({"down activate", "up activate"}));
    EXPECT_TRUE(clients.paste());
    EXPECT_EQ(backend.takenKeys(), kPressAndRelease);
    EXPECT_TRUE(backend.heldKeys().isEmpty());
}

// A back-end keeps the sessions of a front-end that died. KDE's refuses the first session under a
// name it still holds and takes the next: the shortcuts' kept name is asked for again, so the
// desktop's shortcuts stay the session's. One that never answers for that name gets a fresh one.
struct HeldSessionCase {
    const char* name;
    const char* createMode;
    const char* backendSays;
    bool keptName;
};

class RealPortalRestartTest : public RealPortalTest, public ::testing::WithParamInterface<HeldSessionCase> {};

TEST_P(RealPortalRestartTest, AFrontEndKilledAndStartedAgainGetsBothSessionsBack) {
    const HeldSessionCase& held = GetParam();
    backend.setMode("CreateSession", held.createMode);
    Clients clients;
    ASSERT_EQ(clients.bind(), ShortcutsState::active) << diagnostics().toStdString();
    ASSERT_EQ(clients.startDesktop(), DesktopState::ready) << diagnostics().toStdString();

    portal.kill();
    ASSERT_TRUE(portal.start());
    EXPECT_TRUE(waitUntil([&] { return clients.shortcuts.state() == ShortcutsState::active; }, testDeadline(20s)))
        << rawValue(clients.shortcuts.state()).toStdString() << "\n"
        << diagnostics().toStdString();
    EXPECT_EQ(backend.log().filter(held.backendSays).size(), 1) << diagnostics().toStdString();
    const QStringList freshNames =
        backend.log().filter(QRegularExpression("^CreateSession shortcuts: .*session_handle_token=vantrose_session_"));
    EXPECT_EQ(freshNames.size(), held.keptName ? 0 : 1) << diagnostics().toStdString();
    EXPECT_TRUE(waitUntil([&] { return clients.desktop.state() == DesktopState::ready; }, testDeadline(20s)))
        << rawValue(clients.desktop.state()).toStdString() << "\n"
        << diagnostics().toStdString();

    backend.activate("activate");
    backend.deactivate("activate");
    EXPECT_TRUE(clients.waitForEvents({"down activate", "up activate"}));
    EXPECT_TRUE(clients.paste());
    EXPECT_EQ(backend.takenKeys(), kPrimerKeys + kPrimerKeys + kPasteChordKeys);  // each session is primed
    EXPECT_TRUE(backend.heldKeys().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(HeldSessions, RealPortalRestartTest,
                         ::testing::Values(HeldSessionCase{"RefusedOnceAsKdeDoes", "accept",
                                                           "CreateSession refused: already exported", true},
                                           HeldSessionCase{"NeverAnswered", "keep-held",
                                                           "CreateSession unanswered: already exported", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Away for longer than the back-off lasts (shortened here): both clients give up, say what is
// true meanwhile, and make their sessions again when the front-end is back.
TEST_F(RealPortalTest, AFrontEndAwayUntilTheClientsGiveUpGetsBothSessionsBackWhenItReturns) {
    Clients clients;
    for (PortalSession* client : std::initializer_list<PortalSession*>{&clients.shortcuts, &clients.desktop})
        client->setDeadlines({testDeadline(5s), testDeadline(5s), testDeadline(5s), 20ms, 2});
    ASSERT_EQ(clients.bind(), ShortcutsState::active) << diagnostics().toStdString();
    ASSERT_EQ(clients.startDesktop(), DesktopState::ready) << diagnostics().toStdString();

    portal.kill();
    ASSERT_TRUE(waitUntil([&] { return clients.shortcuts.hasGivenUp() && clients.desktop.hasGivenUp(); }));
    EXPECT_EQ(clients.shortcuts.state(), ShortcutsState::portalGone) << clients.shortcuts.problem().toStdString();
    EXPECT_EQ(clients.desktop.state(), DesktopState::portalGone) << clients.desktop.problem().toStdString();
    EXPECT_TRUE(clients.desktop.userMessage().contains("asks for keyboard control again when the portal is back"))
        << clients.desktop.userMessage().toStdString();
    EXPECT_FALSE(clients.paste());

    ASSERT_TRUE(portal.start());
    EXPECT_TRUE(waitUntil([&] { return clients.shortcuts.state() == ShortcutsState::active; }, testDeadline(20s)))
        << rawValue(clients.shortcuts.state()).toStdString() << "\n"
        << diagnostics().toStdString();
    EXPECT_TRUE(waitUntil([&] { return clients.desktop.state() == DesktopState::ready; }, testDeadline(20s)))
        << rawValue(clients.desktop.state()).toStdString() << "\n"
        << diagnostics().toStdString();
    backend.activate("activate");
    backend.deactivate("activate");
    EXPECT_TRUE(clients.waitForEvents({"down activate", "up activate"}));
    EXPECT_TRUE(clients.paste());
    EXPECT_EQ(backend.takenKeys(), kPrimerKeys + kPrimerKeys + kPasteChordKeys);
    EXPECT_TRUE(backend.heldKeys().isEmpty());
}

// The desktop's answer says what is bound: a shortcut it describes as no key is unbound, and the
// hub's Hotkey row says which and where to bind it.
TEST_F(RealPortalTest, AnActionTheDesktopBindsToNoKeyIsSaidUnbound) {
    backend.setMode("BindShortcuts", "leave-unbound:paste_last_transcript");
    Clients clients;
    const qsizetype mark = logMark();
    const HotkeySourceChoice choice = AwaitTask::run(
        HotkeySourceChooser::choose(clients.shortcuts, kActivateAndPasteLast, {EvdevAvailability{}, false}),
        testDeadline(30s));
    ASSERT_EQ(choice.source, HotkeySource::portal) << diagnostics().toStdString();
    EXPECT_TRUE(clients.shortcuts.isBound(HotkeyAction::activate));
    EXPECT_FALSE(clients.shortcuts.isBound(HotkeyAction::pasteLastTranscript));
    EXPECT_TRUE(loggedTextSince(mark).contains("activate=Alt_R; not bound: paste_last_transcript"))
        << loggedTextSince(mark).toStdString();
    EXPECT_TRUE(choice.notice().contains("Paste last transcript (Ctrl+Super+V) is not bound"))
        << choice.notice().toStdString();
    EXPECT_TRUE(choice.notice().contains("the desktop's shortcut settings")) << choice.notice().toStdString();
}

// KDE's reply names the trigger proposed even where the shortcut service bound nothing (another
// program holds the key): where the service is there, what it says is bound counts.
class RealPortalShortcutServiceTest : public RealPortalTest {
protected:
    void SetUp() override {
        if (!RealPortal::installed()) GTEST_SKIP() << "xdg-desktop-portal is not installed";
        m_desktop = qgetenv("XDG_CURRENT_DESKTOP");
        qputenv("XDG_CURRENT_DESKTOP", "KDE");  // the service's own desktop
        ASSERT_TRUE(backend.start(true));
        ASSERT_TRUE(portal.start()) << portal.log().toStdString();
    }
    void TearDown() override { qputenv("XDG_CURRENT_DESKTOP", m_desktop); }

private:
    QByteArray m_desktop;
};

TEST_F(RealPortalShortcutServiceTest, AKeyTheReplyNamesButTheShortcutServiceDidNotBindIsSaidUnbound) {
    backend.setMode("BindShortcuts", "claim-unbound:paste_last_transcript");
    // Push-to-talk on a combination: a shortcut service takes no modifier alone.
    const QList<HotkeyBinding> bindings = {
        {HotkeyAction::activate, {KeyCodeTable::codeOf("Enter"), Hotkey::controlFlag | Hotkey::optionFlag}},
        kActivateAndPasteLast.at(1),
    };
    Clients clients;
    const qsizetype mark = logMark();
    const HotkeySourceChoice choice = AwaitTask::run(
        HotkeySourceChooser::choose(clients.shortcuts, bindings, {EvdevAvailability{}, false}), testDeadline(30s));
    ASSERT_EQ(choice.source, HotkeySource::portal) << diagnostics().toStdString();
    EXPECT_TRUE(clients.shortcuts.checkedByDesktop());
    EXPECT_TRUE(clients.shortcuts.isBound(HotkeyAction::activate));
    EXPECT_FALSE(clients.shortcuts.isBound(HotkeyAction::pasteLastTranscript));
    EXPECT_TRUE(loggedTextSince(mark).contains("activate=Ctrl+Alt+Return; not bound: paste_last_transcript"))
        << loggedTextSince(mark).toStdString();
    EXPECT_TRUE(choice.notice().contains("Paste last transcript (Ctrl+Super+V) is not bound"))
        << choice.notice().toStdString();
}

TEST_F(RealPortalTest, SessionsTheDesktopClosesAreMadeAgain) {
    Clients clients;
    ASSERT_EQ(clients.bind(), ShortcutsState::active) << diagnostics().toStdString();
    ASSERT_EQ(clients.startDesktop(), DesktopState::ready) << diagnostics().toStdString();
    const qsizetype mark = logMark();

    backend.closeSessions();
    EXPECT_TRUE(waitUntil([&] { return backend.log().filter("BindShortcuts").size() == 2; }, testDeadline(20s)))
        << diagnostics().toStdString();
    EXPECT_TRUE(waitUntil([&] { return clients.shortcuts.state() == ShortcutsState::active; }, testDeadline(20s)));
    EXPECT_TRUE(waitUntil([&] { return clients.desktop.state() == DesktopState::ready; }, testDeadline(20s)))
        << rawValue(clients.desktop.state()).toStdString();
    EXPECT_TRUE(loggedTextSince(mark).contains("closed")) << loggedTextSince(mark).toStdString();

    backend.activate("activate");
    backend.deactivate("activate");
    EXPECT_TRUE(clients.waitForEvents({"down activate", "up activate"}));
    EXPECT_TRUE(clients.paste());
}

TEST_F(RealPortalTest, ADeclinedStartIsReportedAsDeclinedAndAskedAgainOnceAtTheNextDictation) {
    backend.setMode("Start", "refuse");
    Clients clients;
    const qsizetype mark = logMark();
    EXPECT_EQ(clients.startDesktop(), DesktopState::refused) << diagnostics().toStdString();
    EXPECT_TRUE(clients.desktop.userMessage().startsWith("Paste permission was declined"))
        << clients.desktop.userMessage().toStdString();
    EXPECT_TRUE(loggedTextSince(mark).contains("Paste permission was declined"));

    // The next dictation asks again, once: the user may have clicked the wrong button.
    EXPECT_TRUE(clients.desktop.shouldAskAgain());
    backend.setMode("Start", "accept");
    EXPECT_EQ(clients.startDesktop(), DesktopState::ready) << diagnostics().toStdString();
    EXPECT_TRUE(clients.paste());
    EXPECT_EQ(backend.log().filter(QRegularExpression("^Start")).size(), 2);
}

TEST_F(RealPortalTest, ASecondRefusalIsFinalForTheRun) {
    backend.setMode("Start", "refuse");
    Clients clients;
    EXPECT_EQ(clients.startDesktop(), DesktopState::refused);
    ASSERT_TRUE(clients.desktop.shouldAskAgain());
    EXPECT_EQ(clients.startDesktop(), DesktopState::refused);
    EXPECT_FALSE(clients.desktop.shouldAskAgain());
    EXPECT_EQ(backend.log().filter(QRegularExpression("^Start")).size(), 2);
}

TEST_F(RealPortalTest, EveryRequestThatMayShowADialogNamesTheProgramsWindowAsItsParent) {
    QWidget window;
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QString parent = QStringLiteral("parent=x11:%1").arg(quint64(window.winId()), 0, 16);
    Clients clients;
    ASSERT_EQ(clients.bind(), ShortcutsState::active) << diagnostics().toStdString();
    ASSERT_EQ(clients.startDesktop(), DesktopState::ready) << diagnostics().toStdString();
    EXPECT_EQ(backend.log().filter(parent).size(), 2) << parent.toStdString() << "\n" << diagnostics().toStdString();
}

// Paste-last pressed as Ctrl+Super+V: the portal's chord waits until the user's keys are up (or
// reported up), so the field gets Ctrl+V and not Ctrl+Super+V.
TEST_F(RealPortalTest, ThePasteChordWaitsUntilTheUsersKeysAreUp) {
    auto held = std::make_shared<HeldKeys>();
    PortalPasteChord chord(UserDefaults::shared(), held);
    ASSERT_TRUE(waitUntil([&] { return chord.state() == DesktopState::ready; }, testDeadline(20s)))
        << diagnostics().toStdString();
    KeySourceEvent control;
    control.type = KeySourceEvent::Type::FlagsChanged;
    control.keyCode = 59;  // Left Control
    control.flags = Hotkey::controlFlag;
    held->heard(control);

    std::atomic<int> sent{-1};
    std::thread paster([&] { sent = chord.sendPaste(false) ? 1 : 0; });  // the paste worker's thread
    // Nothing goes out while the key is held (the wait is long enough that this is no race).
    QTest::qWait(100);
    EXPECT_EQ(sent.load(), -1);
    EXPECT_EQ(backend.takenKeys(), kPrimerKeys);
    control.flags = 0;
    held->heard(control);
    EXPECT_TRUE(waitUntil([&] { return sent.load() >= 0; }, testDeadline(10s)));
    paster.join();
    EXPECT_EQ(sent.load(), 1);
    EXPECT_EQ(backend.takenKeys(), kPressAndRelease);
    EXPECT_TRUE(backend.heldKeys().isEmpty());
}

// A dictation that ends while the portal's front-end restarts: the paste waits for keyboard
// control to come back instead of failing with "the desktop's portal is not running".
TEST_F(RealPortalTest, APasteWhileTheFrontEndRestartsWaitsForKeyboardControlToComeBack) {
    PortalPasteChord chord(UserDefaults::shared());
    ASSERT_TRUE(waitUntil([&] { return chord.state() == DesktopState::ready; }, testDeadline(20s)))
        << diagnostics().toStdString();
    portal.kill();
    ASSERT_TRUE(waitUntil([&] { return chord.state() == DesktopState::portalGone; }));

    std::atomic<int> sent{-1};
    std::thread paster([&] { sent = chord.sendPaste(false) ? 1 : 0; });  // the paste worker's thread
    ASSERT_TRUE(portal.start());
    EXPECT_TRUE(waitUntil([&] { return sent.load() >= 0; }, testDeadline(10s)));
    paster.join();
    EXPECT_EQ(sent.load(), 1) << diagnostics().toStdString();
    EXPECT_EQ(backend.takenKeys(), kPrimerKeys + kPrimerKeys + kPasteChordKeys);  // the new session is primed
}

// Once the client has given up making keyboard control again, a paste waits for nothing: the text
// stays on the clipboard at once.
TEST_F(RealPortalTest, APasteAfterKeyboardControlWasGivenUpDoesNotWait) {
    PortalPasteChord chord(UserDefaults::shared(), {}, {testDeadline(5s), testDeadline(5s), testDeadline(5s), 20ms, 2});
    ASSERT_TRUE(waitUntil([&] { return chord.state() == DesktopState::ready; }, testDeadline(20s)))
        << diagnostics().toStdString();
    const qsizetype mark = logMark();
    portal.kill();
    ASSERT_TRUE(waitUntil(
        [&] { return loggedTextSince(mark).contains("Keyboard control through the desktop portal: given up"); }));

    std::atomic<int> sent{-1};
    std::thread paster([&] { sent = chord.sendPaste(false) ? 1 : 0; });  // the paste worker's thread
    EXPECT_TRUE(waitUntil([&] { return sent.load() >= 0; }));
    paster.join();
    EXPECT_EQ(sent.load(), 0);
    EXPECT_FALSE(loggedTextSince(mark).contains("the paste waits for it to come back"))
        << loggedTextSince(mark).toStdString();
}

// The paste after a declined dialog asks once more; what the user answers then decides.
class RealPortalAskAgainTest : public RealPortalTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RealPortalAskAgainTest, ThePasteAfterADeclinedDialogAsksOnceMore) {
    const bool allowedThen = GetParam();
    backend.setMode("Start", "refuse");
    PortalPasteChord chord(UserDefaults::shared());
    ASSERT_TRUE(waitUntil([&] { return chord.state() == DesktopState::refused; }, testDeadline(20s)))
        << diagnostics().toStdString();
    EXPECT_TRUE(chord.unavailableReason().startsWith("Paste permission was declined"))
        << chord.unavailableReason().toStdString();
    EXPECT_TRUE(chord.isAvailable());  // one more question is due

    backend.setMode("Start", allowedThen ? "accept" : "refuse");
    std::atomic<int> sent{-1};
    std::thread paster([&] { sent = chord.sendPaste(false) ? 1 : 0; });  // the paste worker's thread
    EXPECT_TRUE(waitUntil([&] { return sent.load() >= 0; }, testDeadline(30s)));
    paster.join();
    EXPECT_EQ(sent.load(), allowedThen ? 1 : 0);
    EXPECT_EQ(backend.takenKeys(), allowedThen ? kPressAndRelease : QStringList());  // nothing without a session
    if (!allowedThen) {
        // Declined twice: the run asks no more, and a later paste leaves the text on the clipboard.
        EXPECT_FALSE(chord.isAvailable());
        sent = -1;
        std::thread later([&] { sent = chord.sendPaste(false) ? 1 : 0; });
        EXPECT_TRUE(waitUntil([&] { return sent.load() >= 0; }, testDeadline(10s)));
        later.join();
        EXPECT_EQ(sent.load(), 0);
    }
    EXPECT_EQ(backend.log().filter(QRegularExpression("^Start")).size(), 2) << diagnostics().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Answers, RealPortalAskAgainTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Allowed" : "DeclinedAgain"); });

// Whether the session names itself KDE (XDG_CURRENT_DESKTOP) or names no desktop at all, with KDE's
// shortcut service on the bus: the program proposes the combination at once. Seeing the refusal in
// the answer and binding again under a fresh name would leave the other actions without keys: the
// first session's component keeps those it was given.
class RealPortalKdeTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!RealPortal::installed() || !KdeShortcuts::installed())
            GTEST_SKIP() << "xdg-desktop-portal-kde is not installed";
        m_desktop = qgetenv("XDG_CURRENT_DESKTOP");
        if (GetParam())
            qputenv("XDG_CURRENT_DESKTOP", "KDE");
        else
            qunsetenv("XDG_CURRENT_DESKTOP");
    }
    void TearDown() override { qputenv("XDG_CURRENT_DESKTOP", m_desktop); }

private:
    QByteArray m_desktop;
};

TEST_P(RealPortalKdeTest, BindsPushToTalkToATriggerKdeTakesSaysWhichAndItIsPressAndHold) {
    KdeShortcuts kde;
    ASSERT_TRUE(kde.start()) << kde.output().toStdString();
    RealPortal portal({{"kde", "org.freedesktop.impl.portal.desktop.kde", {"GlobalShortcuts"}}}, "KDE");
    ASSERT_TRUE(portal.start()) << portal.log().toStdString();

    // The session's key source as the program makes it; no keyboard devices, no XWayland listener.
    QTemporaryDir noDevices;
    WaylandKeySource::Options options;
    options.evdev = {noDevices.path(), [](int) { return false; }};
    options.portalDeadlines = {testDeadline(5s), testDeadline(5s), testDeadline(60s)};
    options.xDisplayAvailable = [] { return false; };
    WaylandBackend backend(testSession());  // the desktop the test named, or none
    const std::unique_ptr<WaylandKeySource> made = backend.makeWaylandKeySource(options);
    WaylandKeySource& source = *made;
    source.setBindings(kActivateAndPasteLast);
    KeyEventLog log;
    ASSERT_TRUE(source.start(log.handler(), AbstractKeySource::Method::Preferred, {}));
    ASSERT_TRUE(waitUntil([&] { return source.choice().has_value(); }, testDeadline(60s)));
    const HotkeySourceChoice choice = *source.choice();
    ASSERT_EQ(choice.source, HotkeySource::portal) << kde.output().toStdString();

    // kglobalaccel takes no modifier alone: push-to-talk gets a trigger it takes, and the hub's
    // Hotkey row and the onboarding say which and where to change it.
    EXPECT_EQ(choice.substituteTrigger, "Ctrl+Alt+Space") << kde.output().toStdString();
    const DesktopBackend::InputNeeds needs = backend.inputNeeds();
    EXPECT_TRUE(needs.full.contains("push-to-talk is bound to Ctrl+Alt+Space")) << needs.full.toStdString();
    EXPECT_TRUE(needs.full.contains("shortcut settings"));
    EXPECT_EQ(needs.brief, "Push-to-talk is Ctrl+Alt+Space here; change it in the desktop's shortcut settings");
    EXPECT_EQ(needs.pushToTalk, std::optional<QString>("Ctrl+Alt+Space"));  // the hub's empty hints name it
    EXPECT_TRUE(choice.unbound.isEmpty()) << choice.notice().toStdString();

    // Held as the user holds it, then let go: push-to-talk's press and release, as the X11
    // listener would have heard the Right Alt it stands for.
    const QString keys = xdotoolKeys(choice.substituteTrigger);
    QProcess::execute("xdotool", {"keydown", keys});
    EXPECT_TRUE(waitUntil([&] { return log.size() == 1; })) << keys.toStdString() << "\n" << kde.output().toStdString();
    QProcess::execute("xdotool", {"keyup", keys});
    EXPECT_TRUE(waitUntil([&] { return log.size() == 2; }));
    const std::vector<KeySourceEvent> events = log.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].keyCode, Hotkey::rightOptionKeyCode);
    EXPECT_NE(events[0].flags, 0u);
    EXPECT_EQ(events[1].keyCode, Hotkey::rightOptionKeyCode);
    EXPECT_EQ(events[1].flags, 0u);
    source.stop();
}

INSTANTIATE_TEST_SUITE_P(Desktops, RealPortalKdeTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "KnownAsKde" : "Unnamed"); });

// The default settings on KDE, known as KDE as a Plasma session names itself: push-to-talk's
// stand-in must not be hands-free's Ctrl+Alt+Space (kglobalaccel gives a trigger to one shortcut
// only), each action is reported as the reply binds it, and the hub's Hotkey row says that Esc is
// not offered to the desktop.
class RealPortalKdeDefaultsTest : public RealPortalKdeTest {};

TEST_P(RealPortalKdeDefaultsTest, PushToTalkAndHandsFreeAreEachBoundToTheirOwnKey) {
    KdeShortcuts kde;
    ASSERT_TRUE(kde.start()) << kde.output().toStdString();
    RealPortal portal({{"kde", "org.freedesktop.impl.portal.desktop.kde", {"GlobalShortcuts"}}}, "KDE");
    ASSERT_TRUE(portal.start()) << portal.log().toStdString();

    PortalGlobalShortcuts shortcuts{testSession().currentDesktop};
    shortcuts.setDeadlines({testDeadline(5s), testDeadline(5s), testDeadline(60s)});
    const QList<HotkeyBinding> defaults = VantroseSettings::defaultHotkeys();
    const HotkeySourceChoice choice = AwaitTask::run(
        HotkeySourceChooser::choose(shortcuts, defaults, {EvdevAvailability{}, false}), testDeadline(60s));
    ASSERT_EQ(choice.source, HotkeySource::portal) << kde.output().toStdString();

    QMap<HotkeyAction, QString> bound;
    for (const PortalGlobalShortcuts::BoundShortcut& shortcut : shortcuts.boundShortcuts())
        bound.insert(shortcut.action, shortcut.trigger);
    EXPECT_EQ(bound.value(HotkeyAction::activate), "Ctrl+Alt+Return") << kde.output().toStdString();
    EXPECT_EQ(bound.value(HotkeyAction::lock), "Ctrl+Alt+Space");
    EXPECT_EQ(bound.value(HotkeyAction::pasteLastTranscript), "Meta+Ctrl+V");
    EXPECT_EQ(shortcuts.unboundActions(), QList<HotkeyAction>{HotkeyAction::cancel});
    EXPECT_EQ(choice.substituteTrigger, "Ctrl+Alt+Return");
    EXPECT_TRUE(choice.notice().contains("push-to-talk is bound to Ctrl+Alt+Return")) << choice.notice().toStdString();
    EXPECT_TRUE(choice.notice().contains("Cancel (Esc) is not offered to the desktop"))
        << choice.notice().toStdString();
    EXPECT_FALSE(choice.notice().contains("Hands-free")) << choice.notice().toStdString();

    // Each key reaches its own action.
    QStringList events;
    QObject::connect(&shortcuts, &PortalGlobalShortcuts::activated,
                     [&](HotkeyAction a) { events << "down " + rawValue(a); });
    for (const char* keys : {"ctrl+alt+Return", "ctrl+alt+space"}) QProcess::execute("xdotool", {"key", keys});
    EXPECT_TRUE(waitUntil([&] {
        return events == QStringList{"down activate", "down lock"};
    })) << events.join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Desktops, RealPortalKdeDefaultsTest, ::testing::Values(true),
                         [](const auto&) { return std::string("KnownAsKde"); });

// GNOME 43: no global shortcuts, so the hotkey falls back and the hub says so; the consent dialog
// declined is reported as declined and asked again, and allowed it gives the keyboard.
TEST(RealPortalGnomeTest, TheHotkeyFallsBackAndTheConsentDialogDeclinedThenAllowed) {
    if (!RealPortal::installed() || !GnomeRemoteDesktop::installed())
        GTEST_SKIP() << "mutter or GNOME's portal back-end is not there (scripts/install-deps.sh)";
    GnomeRemoteDesktop gnome;
    ASSERT_TRUE(gnome.start()) << gnome.output().toStdString();
    RealPortal portal({GnomeRemoteDesktop::entry()}, "GNOME");
    ASSERT_TRUE(portal.start()) << portal.log().toStdString();

    Clients clients;
    const HotkeySourceChoice choice = AwaitTask::run(
        HotkeySourceChooser::choose(clients.shortcuts, kActivateAndPasteLast, {EvdevAvailability{}, true}),
        testDeadline(60s));
    EXPECT_EQ(choice.source, HotkeySource::x11);
    EXPECT_EQ(choice.gaps.value(0), HotkeySourceGap::noPortal);
    EXPECT_TRUE(choice.notice().contains("only while an X11 (XWayland) window has the focus"));

    clients.desktop.setDeadlines({testDeadline(5s), testDeadline(5s), testDeadline(60s)});
    auto declining = clients.desktop.start();
    ASSERT_TRUE(gnome.answer(false)) << gnome.output().toStdString();
    EXPECT_EQ(AwaitTask::run(std::move(declining), testDeadline(70s)), DesktopState::refused)
        << portal.log().right(3000).toStdString();
    EXPECT_TRUE(clients.desktop.userMessage().startsWith("Paste permission was declined"));
    ASSERT_TRUE(clients.desktop.shouldAskAgain());

    auto allowing = clients.desktop.start();
    ASSERT_TRUE(gnome.answer(true)) << gnome.output().toStdString();
    ASSERT_EQ(AwaitTask::run(std::move(allowing), testDeadline(70s)), DesktopState::ready)
        << portal.log().right(3000).toStdString();
    EXPECT_TRUE(clients.paste());
}

// Headless mutter's seat has no keyboard until the first remote desktop session: its XWayland
// then loses the first key that goes to the window focused since before. The session is primed
// with a Shift press and release and counts as ready once that has reached the window (keys sent
// right behind the primer were lost about one time in five), so the first keys after the consent
// reach the XWayland field that had the focus all along.
TEST(RealPortalGnomeTest, TheFirstKeysAfterTheConsentReachAnXWaylandField) {
    if (!RealPortal::installed() || !GnomeRemoteDesktop::installed())
        GTEST_SKIP() << "mutter or GNOME's portal back-end is not there (scripts/install-deps.sh)";
    GnomeRemoteDesktop gnome;
    ASSERT_TRUE(gnome.start(true)) << gnome.output().toStdString();
    RealPortal portal({GnomeRemoteDesktop::entry()}, "GNOME");
    ASSERT_TRUE(portal.start()) << portal.log().toStdString();
    XWaylandGtkField field(gnome);
    ASSERT_TRUE(field.waitUntilShown(testDeadline(30s)));

    PortalRemoteDesktop desktop(UserDefaults::shared());
    desktop.setDeadlines({testDeadline(5s), testDeadline(5s), testDeadline(60s)});
    auto starting = desktop.start();
    ASSERT_TRUE(gnome.answer(true)) << gnome.output().toStdString();
    ASSERT_EQ(AwaitTask::run(std::move(starting), testDeadline(70s)), DesktopState::ready)
        << portal.log().right(3000).toStdString();
    for (const uint32_t keysym : {0x61U, 0x62U})  // a, b, at once
        ASSERT_TRUE(AwaitTask::run(desktop.sendChord({keysym}), testDeadline(10s)));
    std::optional<QString> text;
    EXPECT_TRUE(waitUntil([&] { return (text = field.text()) == "ab"; }, testDeadline(20s)))
        << text.value_or("(unread)").toStdString();
}
