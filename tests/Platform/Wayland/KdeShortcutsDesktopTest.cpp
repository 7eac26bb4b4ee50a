// The hotkey on KDE Plasma, through the real pieces: the portal front-end (xdg-desktop-portal),
// KDE's back-end and kglobalaccel on the test desktop's X display, where xdotool presses the keys.
// The program's key listener is made as on a Plasma Wayland session (no keyboard devices to read),
// and what the hub and the log say is read from the session's back-end.
#include "Core/Input/DesktopShortcuts.h"
#include "Models/KeyCodeTable.h"
#include "Models/VantroseSettings.h"
#include "Platform/KeyboardMonitor.h"
#include "Platform/Wayland/HotkeySourceChooser.h"
#include "Platform/Wayland/WaylandBackend.h"
#include "Platform/Wayland/WaylandKeySource.h"
#include "support/KdeShortcuts.h"
#include "support/KeyEventLog.h"
#include "support/LogText.h"
#include "support/RealPortal.h"
#include "support/TestEnvironment.h"
#include "support/TestSession.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

using namespace std::chrono_literals;

namespace {

// The default hotkeys as KDE binds them: push-to-talk's Right Alt alone is no trigger there.
constexpr auto kPushToTalkKeys = "ctrl+alt+Return";
constexpr auto kHandsFreeKeys = "ctrl+alt+space";
constexpr auto kPasteLastKeys = "ctrl+super+v";

// Presses keys and lets go of them once `pressHeard`, as a user does. kglobalaccel on the X
// display takes a shortcut's release from the server's record of the session; a press and its
// release that reach it together (a tap of a few milliseconds on a busy machine) leave the release
// unhandled until the next key, so a tap would end push-to-talk only at the next key pressed.
// True when the press was heard.
bool pressUntilHeard(const char* keys, const std::function<bool()>& pressHeard) {
    QProcess::execute("xdotool", {"keydown", keys});
    const bool heard = waitUntil(pressHeard);
    QProcess::execute("xdotool", {"keyup", keys});
    return heard;
}

class KdeShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!RealPortal::installed() || !KdeShortcuts::installed())
            GTEST_SKIP() << "xdg-desktop-portal-kde is not installed";
        m_desktop = qgetenv("XDG_CURRENT_DESKTOP");
        qputenv("XDG_CURRENT_DESKTOP", "KDE");  // as a Plasma session names itself
        ASSERT_TRUE(kde.start()) << kde.output().toStdString();
        ASSERT_TRUE(portal.start()) << portal.log().toStdString();
    }
    void TearDown() override {
        if (monitor) monitor->stop();
        for (const char* keys : {kPushToTalkKeys, kHandsFreeKeys}) QProcess::execute("xdotool", {"keyup", keys});
        qputenv("XDG_CURRENT_DESKTOP", m_desktop);
    }

    // The key listener with the default hotkeys, once the portal's shortcuts are bound.
    void startListening() {
        backend = std::make_unique<WaylandBackend>(testSession());
        monitor = std::make_unique<KeyboardMonitor>(*backend);
        monitor->onPushToTalkDown = [this] { calls << "down"; };
        monitor->onPushToTalkUp = [this] { calls << "up"; };
        monitor->onLock = [this] { calls << "lock"; };
        monitor->onPasteLastTranscript = [this] { calls << "paste"; };
        monitor->onSourceNotice = [this](const QString& notice) { notices << notice; };
        monitor->onPushToTalkTrigger = [this](const std::optional<QString>& trigger) { pillKey = trigger; };
        monitor->onDesktopShortcuts = [this](const DesktopShortcuts& shortcuts) {
            tabKeys = shortcuts;
            ++tabReports;
        };
        monitor->setHotkeyBindings(VantroseSettings::defaultHotkeys());
        const qsizetype mark = logMark();
        ASSERT_TRUE(monitor->start());
        ASSERT_TRUE(waitUntil([&] { return loggedTextSince(mark).contains("Global hotkey from:"); }, kLongWait))
            << loggedTextSince(mark).toStdString();
        ASSERT_TRUE(loggedTextSince(mark).contains("Global hotkey from: portal"))
            << loggedTextSince(mark).toStdString() << kde.output().toStdString();
    }

    // The front-end killed as a crash would and started again; true once the shortcuts are bound
    // again.
    bool restartFrontEnd() {
        const qsizetype gone = logMark();
        portal.kill();
        if (!waitUntil([&] { return loggedTextSince(gone).contains("portalGone"); })) return false;
        const qsizetype mark = logMark();
        if (!portal.start()) return false;
        return waitUntil(
            [&] { return loggedTextSince(mark).contains("Global shortcuts bound through the desktop portal"); },
            kLongWait);
    }

    // Presses and lets go of keys, and waits until the listener has heard `expected` since.
    bool pressAndHear(const char* keys, const QStringList& expected) {
        const qsizetype before = calls.size();
        return pressUntilHeard(keys, [&] { return calls.size() > before; }) &&
               waitUntil([&] { return calls.mid(before) == expected; });
    }

    // What a failure says: when, the calls heard, and the log since `mark` (none: -1).
    std::string story(const std::string& when, qsizetype mark = -1) const {
        return when + ": " + calls.join(", ").toStdString() +
               (mark < 0 ? std::string() : "\n" + loggedTextSince(mark).toStdString());
    }

    // Every key of the defaults reaches its action.
    void expectEveryKeyFires(const std::string& when, qsizetype mark = -1) {
        EXPECT_TRUE(pressAndHear(kPushToTalkKeys, {"down", "up"})) << story(when, mark);
        EXPECT_TRUE(pressAndHear(kHandsFreeKeys, {"lock"})) << story(when, mark);
        EXPECT_TRUE(pressAndHear(kPasteLastKeys, {"paste"})) << story(when, mark);
    }

    QStringList ourComponents() const { return kde.components().filter(QRegularExpression("^vantrose")); }

    KdeShortcuts kde;
    RealPortal portal{{{"kde", QString::fromLatin1(KdeShortcuts::backendName), {"GlobalShortcuts"}}}, "KDE"};
    std::unique_ptr<WaylandBackend> backend;
    std::unique_ptr<KeyboardMonitor> monitor;
    QStringList calls;
    QStringList notices;
    std::optional<QString> pillKey;  // what the pipeline is told push-to-talk is bound to
    DesktopShortcuts tabKeys;        // what the settings' shortcuts tab is told the desktop bound
    int tabReports = 0;

    // The keys the tab is told of, in the settings' order: "none" for an unbound action, and
    // "(desktop's)" after a key that is not the one proposed for the hotkey as set.
    QString tabKeysText() const {
        QStringList keys;
        for (const DesktopShortcut& shortcut : tabKeys.shortcuts)
            keys << rawValue(shortcut.action) + "=" +
                        (shortcut.trigger.isEmpty() ? QStringLiteral("none")
                                                    : shortcut.trigger + (shortcut.asSet ? "" : " (desktop's)"));
        return keys.join(", ");
    }

private:
    QByteArray m_desktop;
};

// What is held across the restarts: nothing, the user's own keys, push-to-talk, or a hands-free
// dictation.
enum class Across { nothing, usersOwnKeys, heldPushToTalk, handsFree };

class KdeRestartTest : public KdeShortcutsTest, public ::testing::WithParamInterface<Across> {};

// KDE refuses the first session under the kept name after a restart (its back-end still holds the
// dead front-end's) and takes the second: the program asks again instead of making a session under
// a fresh name, whose new kglobalaccel component would get no key (the old one holds them all).
TEST_P(KdeRestartTest, EveryKeyFiresAfterEachOfThreeFrontEndRestartsWithNoNewComponent) {
    const Across across = GetParam();
    startListening();
    if (across == Across::usersOwnKeys) {
        // The user gives push-to-talk and hands-free keys of their own in the desktop's settings.
        const qsizetype mark = logMark();
        ASSERT_TRUE(kde.setForeignShortcut("vantrose", "activate", "Ctrl+Alt+Insert"));
        ASSERT_TRUE(kde.setForeignShortcut("vantrose", "lock", "Ctrl+Alt+Home"));
        // Both changes followed: the latest line of what is bound names both keys.
        ASSERT_TRUE(waitUntil([&] {
            const QString bound = loggedTextSince(mark).split(u'\n').filter("Global shortcuts bound").value(1);
            return bound.contains("activate=Ctrl+Alt+Ins") && bound.contains("lock=Ctrl+Alt+Home");
        })) << loggedTextSince(mark).toStdString();
        ASSERT_EQ(backend->inputNeeds().pushToTalk, std::optional<QString>("Ctrl+Alt+Ins"));
    }
    const char* pushToTalk = across == Across::usersOwnKeys ? "ctrl+alt+Insert" : kPushToTalkKeys;
    const char* handsFree = across == Across::usersOwnKeys ? "ctrl+alt+Home" : kHandsFreeKeys;

    for (int restart = 1; restart <= 3; ++restart) {
        const std::string when = "restart " + std::to_string(restart);
        const qsizetype mark = logMark();
        calls.clear();
        if (across == Across::heldPushToTalk) {
            QProcess::execute("xdotool", {"keydown", pushToTalk});
            ASSERT_TRUE(waitUntil([&] { return calls == QStringList{"down"}; })) << story(when, mark);
        }
        if (across == Across::handsFree) {
            ASSERT_TRUE(pressAndHear(handsFree, {"lock"})) << story(when, mark);
        }

        ASSERT_TRUE(restartFrontEnd()) << when << "\n" << portal.log().right(3000).toStdString();

        if (across == Across::heldPushToTalk) {
            // The dictation goes on through the restart and ends at the release.
            EXPECT_EQ(calls, QStringList{"down"}) << story(when, mark);
            QProcess::execute("xdotool", {"keyup", pushToTalk});
            EXPECT_TRUE(waitUntil([&] { return calls == QStringList({"down", "up"}); })) << story(when, mark);
        }
        // Hands-free is stopped by its key.
        if (across == Across::handsFree) {
            EXPECT_TRUE(pressAndHear(handsFree, {"lock"})) << story(when, mark);
        }
        if (across == Across::usersOwnKeys) {
            EXPECT_TRUE(pressAndHear(pushToTalk, {"down", "up"})) << story(when, mark);
            EXPECT_TRUE(pressAndHear(handsFree, {"lock"})) << story(when, mark);
            EXPECT_EQ(backend->inputNeeds().pushToTalk, std::optional<QString>("Ctrl+Alt+Ins")) << when;
        } else {
            expectEveryKeyFires(when, mark);
        }
        EXPECT_EQ(ourComponents(), QStringList{"vantrose"}) << when;
    }
    EXPECT_TRUE(notices.isEmpty()) << notices.join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Across, KdeRestartTest,
                         ::testing::Values(Across::nothing, Across::usersOwnKeys, Across::heldPushToTalk,
                                           Across::handsFree),
                         [](const auto& info) {
                             switch (info.param) {
                             case Across::nothing: return std::string("DefaultKeys");
                             case Across::usersOwnKeys: return std::string("UsersOwnKeys");
                             case Across::heldPushToTalk: return std::string("HeldPushToTalk");
                             case Across::handsFree: return std::string("HandsFreeRunning");
                             }
                             return std::string();
                         });

// The front-end restarted again while the program was making its session again: the second
// restart's session keeps the name and the keys too.
TEST_F(KdeShortcutsTest, TwoQuickRestartsLeaveEveryKeyWorkingUnderTheKeptName) {
    startListening();
    const qsizetype mark = logMark();
    portal.kill();
    ASSERT_TRUE(portal.start());
    ASSERT_TRUE(
        waitUntil([&] { return loggedTextSince(mark).contains("making the PortalGlobalShortcuts session again"); }));
    ASSERT_TRUE(restartFrontEnd()) << loggedTextSince(mark).toStdString();
    expectEveryKeyFires("after two quick restarts");
    EXPECT_EQ(ourComponents(), QStringList{"vantrose"});
}

// Push-to-talk let go while the front-end was away: no Deactivated can come, and no key repeats once
// it is back, so the dictation ends then (having recorded through the restart).
TEST_F(KdeShortcutsTest, PushToTalkLetGoWhileTheFrontEndWasAwayEndsOnceItIsBack) {
    startListening();
    QProcess::execute("xdotool", {"keydown", kPushToTalkKeys});
    ASSERT_TRUE(waitUntil([&] { return calls == QStringList{"down"}; }));
    const qsizetype mark = logMark();
    portal.kill();
    QProcess::execute("xdotool", {"keyup", kPushToTalkKeys});
    waitUntil([] { return false; }, 300ms);  // released while nothing delivers it
    EXPECT_EQ(calls, QStringList{"down"});
    ASSERT_TRUE(portal.start());
    EXPECT_TRUE(waitUntil(
        [&] {
            return calls == QStringList({"down", "up"});
        },
        testDeadline(15s)))
        << loggedTextSince(mark).toStdString();
    EXPECT_TRUE(loggedTextSince(mark).contains("was let go meanwhile")) << loggedTextSince(mark).toStdString();
    expectEveryKeyFires("after the restart");
}

// kglobalaccel delivers the releases: one that goes away while push-to-talk is held never will, so
// the dictation ends at once and the pill says why.
TEST_F(KdeShortcutsTest, PushToTalkHeldWhenTheShortcutServiceGoesEndsAtOnceWithANotice) {
    startListening();
    QProcess::execute("xdotool", {"keydown", kPushToTalkKeys});
    ASSERT_TRUE(waitUntil([&] { return calls == QStringList{"down"}; }));
    kde.killAccel();
    EXPECT_TRUE(waitUntil([&] { return calls == QStringList({"down", "up"}); }));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.first().contains("release cannot be heard")) << notices.first().toStdString();
}

// kglobalaccel binds nothing for a key another program's component holds, while KDE's reply still
// names the trigger proposed: what is bound is read from kglobalaccel, and the hub says so.
TEST_F(KdeShortcutsTest, AnActionWhoseKeyAnotherProgramHoldsIsSaidUnbound) {
    ASSERT_TRUE(kde.holdKey("othertool", "grab", "Ctrl+Alt+Space"));
    const qsizetype mark = logMark();
    startListening();
    EXPECT_TRUE(loggedTextSince(mark).contains("not bound: lock, cancel")) << loggedTextSince(mark).toStdString();
    const QString notice = backend->inputNeeds().full;
    EXPECT_TRUE(notice.contains("Hands-free (Ctrl+Alt+Space) is not bound")) << notice.toStdString();
    EXPECT_TRUE(notice.contains("Cancel (Esc) is not offered")) << notice.toStdString();
    EXPECT_EQ(tabKeysText(), "activate=Ctrl+Alt+Return, lock=none, paste_last_transcript=Meta+Ctrl+V, cancel=none")
        << tabKeysText().toStdString();
    // The key is the other program's: hands-free hears nothing of it, the others work.
    QProcess::execute("xdotool", {"key", kHandsFreeKeys});
    EXPECT_TRUE(pressAndHear(kPushToTalkKeys, {"down", "up"})) << calls.join(", ").toStdString();
    EXPECT_FALSE(calls.contains("lock"));
}

// A key changed in the desktop's settings (the portal's ShortcutsChanged) is followed: the log,
// the hub's hints and the notice name the key bound now, and it is the key that works.
TEST_F(KdeShortcutsTest, AKeyChangedInTheDesktopsSettingsIsNamedWhereverAKeyIsNamed) {
    startListening();
    ASSERT_EQ(backend->inputNeeds().pushToTalk, std::optional<QString>("Ctrl+Alt+Return"));
    EXPECT_EQ(pillKey, std::optional<QString>("Ctrl+Alt+Return"));
    const qsizetype mark = logMark();
    ASSERT_TRUE(kde.setForeignShortcut("vantrose", "activate", "Ctrl+Alt+Insert"));
    ASSERT_TRUE(waitUntil([&] { return backend->inputNeeds().pushToTalk == std::optional<QString>("Ctrl+Alt+Ins"); }))
        << loggedTextSince(mark).toStdString();
    EXPECT_TRUE(loggedTextSince(mark).contains("activate=Ctrl+Alt+Ins")) << loggedTextSince(mark).toStdString();
    EXPECT_TRUE(backend->inputNeeds().full.contains("bound to Ctrl+Alt+Ins"))
        << backend->inputNeeds().full.toStdString();
    EXPECT_EQ(pillKey, std::optional<QString>("Ctrl+Alt+Ins"));
    EXPECT_EQ(tabKeysText(),
              "activate=Ctrl+Alt+Ins (desktop's), lock=Ctrl+Alt+Space, "
              "paste_last_transcript=Meta+Ctrl+V, cancel=none")
        << tabKeysText().toStdString();
    EXPECT_TRUE(pressAndHear("ctrl+alt+Insert", {"down", "up"})) << calls.join(", ").toStdString();

    // Taken away altogether: push-to-talk has no key, and the hub says where to give it one.
    ASSERT_TRUE(kde.setForeignShortcut("vantrose", "activate", ""));
    EXPECT_TRUE(waitUntil([&] { return backend->inputNeeds().pushToTalk == std::optional<QString>(""); }))
        << loggedTextSince(mark).toStdString();
    EXPECT_TRUE(backend->inputNeeds().full.contains("Push-to-talk (Right Alt) is not bound"))
        << backend->inputNeeds().full.toStdString();
    EXPECT_TRUE(tabKeysText().startsWith("activate=none, ")) << tabKeysText().toStdString();
}

// KDE keeps the keys a component has: a key the program offers later (recorded in the settings'
// Shortcuts tab) is not taken, and the session made again for it names the old key. The tab is
// told the key KDE kept, which is the one that works.
TEST_F(KdeShortcutsTest, AKeyTheProgramOffersLaterIsKeptByKdeAndTheTabIsToldWhich) {
    startListening();
    EXPECT_EQ(tabKeysText(),
              "activate=Ctrl+Alt+Return, lock=Ctrl+Alt+Space, paste_last_transcript=Meta+Ctrl+V, cancel=none")
        << tabKeysText().toStdString();
    QList<HotkeyBinding> bindings = VantroseSettings::defaultHotkeys();
    bindings[1].hotkey = {KeyCodeTable::codeOf("Home"), Hotkey::controlFlag | Hotkey::optionFlag};
    const int reports = tabReports;
    const qsizetype mark = logMark();
    monitor->setHotkeyBindings(bindings);
    ASSERT_TRUE(waitUntil([&] { return tabReports > reports; }, kLongWait)) << loggedTextSince(mark).toStdString();
    // Push-to-talk's stand-in proposed now is Ctrl+Alt+Space (no longer hands-free's), which KDE
    // does not take either.
    EXPECT_EQ(tabKeysText(),
              "activate=Ctrl+Alt+Return (desktop's), lock=Ctrl+Alt+Space (desktop's), "
              "paste_last_transcript=Meta+Ctrl+V, cancel=none")
        << tabKeysText().toStdString();
    EXPECT_TRUE(pressAndHear(kHandsFreeKeys, {"lock"})) << calls.join(", ").toStdString();
    QProcess::execute("xdotool", {"key", "ctrl+alt+Home"});
    EXPECT_TRUE(pressAndHear(kPushToTalkKeys, {"down", "up"})) << calls.join(", ").toStdString();
    EXPECT_EQ(calls.count("lock"), 1);
}

// Away for longer than the back-off lasts (shortened here): the X11 listener stands in meanwhile,
// and gives the hotkey back once the portal is there again and kglobalaccel confirms its keys.
TEST_F(KdeShortcutsTest, AFrontEndAwayUntilTheProgramGaveUpTakesTheHotkeyBackFromTheX11Listener) {
    WaylandBackend waylandBackend(testSession());
    QTemporaryDir noDevices;
    WaylandKeySource::Options options;
    options.evdev = {noDevices.path(), [](int) { return false; }};
    options.portalDeadlines = {testDeadline(5s), testDeadline(5s), testDeadline(60s), 20ms, 2};
    const std::unique_ptr<WaylandKeySource> source = waylandBackend.makeWaylandKeySource(options);
    source->setBindings(VantroseSettings::defaultHotkeys());
    KeyEventLog log;
    ASSERT_TRUE(source->start(log.handler(), AbstractKeySource::Method::Preferred, {}));
    auto heardFrom = [&] { return source->choice() ? source->choice()->source : HotkeySource::none; };
    ASSERT_TRUE(waitUntil([&] { return heardFrom() == HotkeySource::portal; }, kLongWait));

    portal.kill();
    ASSERT_TRUE(waitUntil([&] { return heardFrom() == HotkeySource::x11; }, kLongWait));
    // The X11 listener hears the keys themselves (the Return among them).
    auto returnsHeard = [&] {
        const std::vector<KeySourceEvent> events = log.events();
        return std::count_if(events.begin(), events.end(), [](const KeySourceEvent& e) {
            return e.keyCode == KeyCodeTable::codeOf("Enter") && e.type == KeySourceEvent::Type::KeyDown;
        });
    };
    QProcess::execute("xdotool", {"key", kPushToTalkKeys});
    ASSERT_TRUE(waitUntil([&] { return returnsHeard() == 1; }));

    ASSERT_TRUE(portal.start());
    EXPECT_TRUE(waitUntil([&] { return heardFrom() == HotkeySource::portal; }, kLongWait));
    // Push-to-talk's own key from the portal now, and nothing from the X11 listener, which stopped.
    const size_t before = log.size();
    EXPECT_TRUE(pressUntilHeard(kPushToTalkKeys, [&] { return log.size() > before; }));
    EXPECT_TRUE(waitUntil([&] {
        const std::vector<KeySourceEvent> events = log.events();
        return events.size() == before + 2 && events[before].keyCode == Hotkey::rightOptionKeyCode;
    }));
    EXPECT_EQ(returnsHeard(), 1);
    source->stop();
}

// Components that sessions under fresh names left in the desktop's list of shortcuts (an earlier
// run's) go once the shortcuts are bound; another program's stay.
TEST_F(KdeShortcutsTest, ComponentsThatEarlierSessionsLeftAreRemoved) {
    ASSERT_TRUE(kde.holdKey("vantrose_session_7_0badf00d", "activate", "Ctrl+Alt+F7"));
    ASSERT_TRUE(kde.holdKey("othertool", "grab", "Ctrl+Alt+F8"));
    startListening();
    EXPECT_TRUE(waitUntil([&] { return ourComponents() == QStringList{"vantrose"}; }))
        << kde.components().join(", ").toStdString();
    EXPECT_TRUE(kde.components().contains("othertool"));
    EXPECT_TRUE(waitUntil([&] { return !kde.config().contains("vantrose_session_7_0badf00d"); }));
}

}  // namespace
