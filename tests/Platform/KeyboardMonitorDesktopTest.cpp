// The hotkey listener on the virtual desktop, with keys injected through XTest.
#include "Assembly/DesktopBackends.h"
#include "Models/KeyCodeTable.h"
#include "Models/VantroseSettings.h"
#include "Platform/KeyboardMonitor.h"
#include "Platform/X11/X11KeyInjector.h"

#include "support/FixtureApp.h"
#include "support/PrivateXServer.h"
#include "support/TestEnvironment.h"
#include "support/TestSession.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Recorder {
    explicit Recorder(KeyboardMonitor& m) {
        m.onPushToTalkDown = [this] { calls.push_back("down"); };
        m.onPushToTalkUp = [this] { calls.push_back("up"); };
        m.onLock = [this] { calls.push_back("lock"); };
        m.onKeyDown = [this](const KeyEvent& e) { keys.push_back(e); };
    }
    std::vector<std::string> calls;
    std::vector<KeyEvent> keys;
};

void tap(X11KeyInjector& keys, uint16_t keyCode) {
    keys.sendKey(KeyCodeTable::xKeycodeFor(keyCode), true);
    keys.sendKey(KeyCodeTable::xKeycodeFor(keyCode), false);
}

TEST(KeyboardMonitorDesktopTest, RightAltDrivesPushToTalkAndKeysReachOnKeyDown) {
    std::unique_ptr<DesktopBackend> desktop = makeDesktopBackend();
    KeyboardMonitor monitor{*desktop};
    Recorder rec(monitor);
    monitor.setHotkeyBindings({{HotkeyAction::activate, Hotkey{61, 0}}});
    ASSERT_TRUE(monitor.start());
    EXPECT_FALSE(monitor.usingFallbackMonitor());
    EXPECT_TRUE(monitor.start());  // already running: the same listener

    X11KeyInjector keys{testXDisplay()};
    // Right Alt alone, by keycode 108 (pressing the keysym Alt_R presses Left Alt too here).
    keys.sendKey(108, true);
    ASSERT_TRUE(waitUntil([&] { return rec.calls.size() == 1; }, testDeadline(5s)));
    keys.sendKey(108, false);
    ASSERT_TRUE(waitUntil([&] { return rec.calls.size() == 2; }, testDeadline(5s)));
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"down", "up"}));

    tap(keys, 0);  // A
    ASSERT_TRUE(waitUntil([&] { return !rec.keys.empty(); }, testDeadline(5s)));
    EXPECT_EQ(rec.keys.front().keyCode, 0);
    EXPECT_EQ(rec.keys.front().characters, "a");
    EXPECT_FALSE(rec.keys.front().isRepeat);

    monitor.stop();
    EXPECT_FALSE(monitor.isRunning());
    tap(keys, 0);
    keys.sendKey(108, true);
    keys.sendKey(108, false);
    // A fresh listener proves the keys were delivered; the stopped one must have seen none.
    KeyboardMonitor witness{*desktop};
    int seen = 0;
    witness.onKeyDown = [&](const KeyEvent&) { ++seen; };
    ASSERT_TRUE(witness.start());
    ASSERT_TRUE(waitUntil(
        [&] {
            tap(keys, 0);
            return seen > 0;
        },
        testDeadline(5s)));
    EXPECT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.keys.size(), 1u);
}

TEST(KeyboardMonitorDesktopTest, ControlAltCombinationReleasesAfterTheDebounce) {
    std::unique_ptr<DesktopBackend> desktop = makeDesktopBackend();
    KeyboardMonitor monitor{*desktop};
    Recorder rec(monitor);
    monitor.setHotkeyBindings({{HotkeyAction::activate, Hotkey{59, Hotkey::optionFlag}}});
    ASSERT_TRUE(monitor.start());
    X11KeyInjector keys{testXDisplay()};
    const uint8_t ctrl = KeyCodeTable::xKeycodeFor(59), alt = KeyCodeTable::xKeycodeFor(58);

    keys.sendKey(ctrl, true);
    keys.sendKey(alt, true);
    ASSERT_TRUE(waitUntil([&] { return rec.calls.size() == 1; }, testDeadline(5s)));
    // A short break of the combination is absorbed by the debounce.
    keys.sendKey(alt, false);
    keys.sendKey(alt, true);
    keys.sendKey(alt, false);
    const auto released = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return rec.calls.size() == 2; }, testDeadline(5s)));
    EXPECT_GE(std::chrono::steady_clock::now() - released, 150ms);
    keys.sendKey(ctrl, false);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"down", "up"}));
}

// Another client holding the keyboard grab: an open menu or combo list, a screenshot tool, a VM.
class KeyboardGrab {
public:
    KeyboardGrab() : m_display(XOpenDisplay(nullptr)) {
        if (!m_display) return;
        m_status =
            XGrabKeyboard(m_display, DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        XSync(m_display, False);
    }
    ~KeyboardGrab() {
        if (!m_display) return;
        XUngrabKeyboard(m_display, CurrentTime);
        XCloseDisplay(m_display);
    }
    bool held() const { return m_display && m_status == GrabSuccess; }

private:
    Display* m_display;
    int m_status = -1;
};

TEST(KeyboardMonitorDesktopTest, PushToTalkIsReleasedWhileAnotherClientGrabsTheKeyboard) {
    std::unique_ptr<DesktopBackend> desktop = makeDesktopBackend();
    KeyboardMonitor monitor{*desktop};
    Recorder rec(monitor);
    monitor.setHotkeyBindings({{HotkeyAction::activate, Hotkey{61, 0}}});
    ASSERT_TRUE(monitor.start());
    X11KeyInjector keys{testXDisplay()};

    keys.sendKey(108, true);
    ASSERT_TRUE(waitUntil([&] { return rec.calls.size() == 1; }, testDeadline(10s)));
    {
        // The grab comes while the key is held, as when a menu opens during a dictation.
        KeyboardGrab grab;
        ASSERT_TRUE(grab.held());
        keys.sendKey(108, false);
        EXPECT_TRUE(waitUntil([&] { return rec.calls.size() == 2; }, testDeadline(10s))) << "the release was lost";
        keys.sendKey(108, true);
        keys.sendKey(108, false);
        EXPECT_TRUE(waitUntil([&] { return rec.calls.size() == 4; }, testDeadline(10s)));
    }
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"down", "up", "down", "up"}));
    EXPECT_FALSE(monitor.isPushToTalkHeld());
}

// The X server going away (logout) while push-to-talk is held: no release can come any more, so
// the listener lets go itself, and the process is not ended from the listener's thread.
TEST(KeyboardMonitorDesktopTest, ALostServerReleasesPushToTalkAndEndsOnlyTheListener) {
    PrivateXServer server;
    ASSERT_TRUE(server.start());
    // A session on the private server, which the test takes away.
    DesktopSession session = testSession();
    session.xDisplay = server.display().toLocal8Bit();
    std::unique_ptr<DesktopBackend> desktop = makeDesktopBackend(session);
    KeyboardMonitor monitor{*desktop};
    Recorder rec(monitor);
    monitor.setHotkeyBindings({{HotkeyAction::activate, Hotkey{61, 0}}});
    {
        ASSERT_TRUE(monitor.start());
        X11KeyInjector keys{session.xDisplay};
        keys.sendKey(108, true);
        ASSERT_TRUE(waitUntil([&] { return rec.calls.size() == 1; }, testDeadline(10s)));
    }
    server.kill();
    EXPECT_TRUE(waitUntil([&] { return rec.calls.size() == 2; }, testDeadline(20s)));
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"down", "up"}));
    EXPECT_FALSE(monitor.isPushToTalkHeld());
    monitor.stop();  // collects the ended listener
    EXPECT_FALSE(monitor.isRunning());
}

// Top-level windows on screen: the window manager's menu adds one.
int shownTopLevels() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return -1;
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    int shown = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
                attributes.width > 1 && attributes.height > 1)
                ++shown;
        }
        XFree(children);
    }
    XCloseDisplay(display);
    return shown;
}

}  // namespace

TEST(KeyboardMonitorDesktopTest, TheHandsFreeDefaultReachesTheListenerWithoutOpeningTheWindowMenu) {
    FixtureApp field("HandsFreeField", "hands-free field");
    ASSERT_TRUE(field.start());
    ASSERT_TRUE(field.activate());
    std::unique_ptr<DesktopBackend> desktop = makeDesktopBackend();
    KeyboardMonitor monitor{*desktop};
    Recorder rec(monitor);
    monitor.setHotkeyBindings(VantroseSettings().hotkeys);
    X11KeyInjector keys{testXDisplay()};
    const uint8_t ctrl = KeyCodeTable::xKeycodeFor(59), alt = KeyCodeTable::xKeycodeFor(58);
    const uint8_t space = KeyCodeTable::xKeycodeFor(49);
    const int before = shownTopLevels();

    // The former default, Alt+Space, is the window manager's own: its window menu opens and
    // takes the keyboard, so what the user types next lands in the menu.
    ASSERT_TRUE(keys.pressKeys({alt}, space));
    ASSERT_TRUE(waitUntil([&] { return shownTopLevels() > before; }, testDeadline(5s)))
        << "openbox opened no menu on Alt+Space";
    ASSERT_TRUE(keys.pressKeys({}, KeyCodeTable::xKeycodeFor(53)));  // Esc closes it
    ASSERT_TRUE(waitUntil([&] { return shownTopLevels() == before; }, testDeadline(5s)));
    ASSERT_TRUE(field.activate());
    ASSERT_TRUE(monitor.start());

    // The default reaches the listener, and the field keeps the keyboard: the next key lands in it.
    ASSERT_TRUE(keys.pressKeys({ctrl, alt}, space));
    ASSERT_TRUE(waitUntil([&] { return rec.calls == std::vector<std::string>{"lock"}; }, testDeadline(5s)));
    ASSERT_TRUE(keys.pressKeys({}, KeyCodeTable::xKeycodeFor(7)));  // X
    EXPECT_TRUE(field.waitForText(QStringLiteral("x")));
    EXPECT_EQ(shownTopLevels(), before);
}

// Paste-last held on: the paste's own Ctrl+V goes out through XTest while the user still holds
// Super of Ctrl+Super+V. The listener hears it, as it hears every key, but it fires no hotkey and
// is no key-down of the user's; the user's next press of the hotkey does fire.
TEST(KeyboardMonitorDesktopTest, TheProgramsOwnPasteChordFiresNoHotkey) {
    std::unique_ptr<DesktopBackend> desktop = makeDesktopBackend();
    KeyboardMonitor monitor{*desktop};
    int pastes = 0;
    std::vector<uint16_t> keyDowns;
    monitor.onPasteLastTranscript = [&] { ++pastes; };
    monitor.onKeyDown = [&](const KeyEvent& e) { keyDowns.push_back(e.keyCode); };
    monitor.setHotkeyBindings(
        {{HotkeyAction::pasteLastTranscript, Hotkey{9, Hotkey::controlFlag | Hotkey::commandFlag}}});
    ASSERT_TRUE(monitor.start());

    X11KeyInjector user{testXDisplay()};
    X11KeyInjector program{testXDisplay()};
    const uint8_t super = KeyCodeTable::xKeycodeFor(Hotkey::leftCommandKeyCode);
    const uint8_t ctrl = KeyCodeTable::xKeycodeFor(Hotkey::leftControlKeyCode);
    const uint8_t v = KeyCodeTable::xKeycodeFor(9);
    const auto userPressesTheHotkey = [&] {
        ASSERT_TRUE(user.sendKey(ctrl, true));
        ASSERT_TRUE(user.sendKey(v, true));
        ASSERT_TRUE(user.sendKey(v, false));
        ASSERT_TRUE(user.sendKey(ctrl, false));
    };
    ASSERT_TRUE(user.sendKey(super, true));
    userPressesTheHotkey();
    ASSERT_TRUE(waitUntil([&] { return pastes == 1; }, testDeadline(5s)));

    // The paste's chord, announced as the X11 chord sender does, while Super stays down.
    desktop->injectedKeys()->announce({KeyCodeTable::keyCodeForX(v), KeyCodeTable::keyCodeForX(ctrl)});
    ASSERT_TRUE(program.pressKeys({ctrl}, v));
    // A key of the user's after the chord: once it is heard, so was the chord.
    tap(user, 0);  // A
    ASSERT_TRUE(waitUntil([&] { return !keyDowns.empty() && keyDowns.back() == 0; }, testDeadline(5s)));
    EXPECT_EQ(pastes, 1);
    EXPECT_EQ(std::count(keyDowns.begin(), keyDowns.end(), 9), 1);  // the user's V only

    userPressesTheHotkey();
    EXPECT_TRUE(waitUntil([&] { return pastes == 2; }, testDeadline(5s)));
    ASSERT_TRUE(user.sendKey(super, false));
}
