// The settings' Shortcuts tab on KDE Plasma, through the real pieces: the portal front-end, KDE's
// back-end and kglobalaccel on the test desktop's X display, where xdotool presses the keys. The
// key listener is the program's, made as on a Plasma Wayland session; the pane's pipeline hears
// what it reports and hands it the hotkeys the pane sets, as the program's pipeline does.
#include "Auth/AuthManager.h"
#include "Models/KeyCodeTable.h"
#include "Platform/KeyboardMonitor.h"
#include "Platform/Wayland/WaylandBackend.h"
#include "UI/Settings/HotkeyRecorderButton.h"
#include "UI/Settings/SettingsView.h"

#include "support/KdeShortcuts.h"
#include "support/LogText.h"
#include "support/Pipeline/PipelineHarness.h"
#include "support/RealPortal.h"
#include "support/TestEnvironment.h"
#include "support/TestSession.h"

#include <QLabel>
#include <QProcess>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace {

class SettingsKdeShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!RealPortal::installed() || !KdeShortcuts::installed())
            GTEST_SKIP() << "xdg-desktop-portal-kde is not installed";
        m_desktop = qgetenv("XDG_CURRENT_DESKTOP");
        qputenv("XDG_CURRENT_DESKTOP", "KDE");
        ASSERT_TRUE(kde.start()) << kde.output().toStdString();
        ASSERT_TRUE(portal.start()) << portal.log().toStdString();

        harness.setUp();
        backend = std::make_unique<WaylandBackend>(testSession());
        monitor = std::make_unique<KeyboardMonitor>(*backend);
        monitor->onLock = [this] { ++locks; };
        monitor->onDesktopShortcuts = [this](const DesktopShortcuts& shortcuts) {
            if (harness.keyboard->onDesktopShortcuts) harness.keyboard->onDesktopShortcuts(shortcuts);
        };
        monitor->setHotkeyBindings(harness.pipeline->settings().hotkeys);
        QObject::connect(harness.pipeline.get(), &DictationPipeline::settingsChanged, [this] {
            if (monitor) monitor->setHotkeyBindings(harness.pipeline->settings().hotkeys);
        });
        ASSERT_TRUE(monitor->start());
        view = std::make_unique<SettingsView>(*harness.pipeline, std::vector<AudioDeviceInfo>{}, std::nullopt, auth,
                                              ViewPermissions{});
        view->tabs()->setCurrentIndex(3);
        view->show();
    }
    void TearDown() override {
        view.reset();
        if (monitor) monitor->stop();
        monitor.reset();
        qputenv("XDG_CURRENT_DESKTOP", m_desktop);
    }

    QString shownKey(const char* action) const {
        return view->findChild<HotkeyRecorderButton*>(QStringLiteral("recorder_") + action)->displayText();
    }
    QStringList shownKeys() const {
        return {shownKey("activate"), shownKey("lock"), shownKey("paste_last_transcript"), shownKey("cancel")};
    }

    KdeShortcuts kde;
    RealPortal portal{{{"kde", QString::fromLatin1(KdeShortcuts::backendName), {"GlobalShortcuts"}}}, "KDE"};
    PipelineHarness harness;
    AuthManager auth;
    std::unique_ptr<WaylandBackend> backend;
    std::unique_ptr<KeyboardMonitor> monitor;
    std::unique_ptr<SettingsView> view;
    int locks = 0;

private:
    QByteArray m_desktop;
};

// A user who changes push-to-talk in KDE's settings sees the new key in the tab while it is open;
// a key recorded in the tab that KDE keeps its own for is not shown as taken, and the key the row
// names is the one that works.
TEST_F(SettingsKdeShortcutsTest, TheTabNamesTheKeysKdeBoundAndSaysWhenItKeptOne) {
    ASSERT_TRUE(waitUntil([&] { return shownKey("activate") == "Ctrl+Alt+Return"; }, kLongWait))
        << shownKeys().join(", ").toStdString() << loggedText().toStdString();
    EXPECT_EQ(shownKeys(), (QStringList{"Ctrl+Alt+Return", "Ctrl+Alt+Space", "Meta+Ctrl+V", "Not bound"}));
    auto* note = view->findChild<QLabel*>(QStringLiteral("desktopKeysNote"));
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().contains("Cancel (Esc) is not offered")) << note->text().toStdString();

    ASSERT_TRUE(kde.setForeignShortcut("vantrose", "activate", "Ctrl+Alt+Insert"));
    EXPECT_TRUE(waitUntil([&] { return shownKey("activate") == "Ctrl+Alt+Ins"; }))
        << shownKeys().join(", ").toStdString();
    EXPECT_TRUE(note->text().contains("bound to Ctrl+Alt+Ins")) << note->text().toStdString();

    auto* message = view->findChild<QLabel*>(QStringLiteral("hotkeyMessage"));
    const Hotkey ctrlAltHome{KeyCodeTable::codeOf("Home"), Hotkey::controlFlag | Hotkey::optionFlag};
    for (int i = 0; i < 2; ++i) view->hotkeyBinding(HotkeyAction::lock).set(ctrlAltHome);
    ASSERT_TRUE(waitUntil([&] { return message->isVisible(); }, kLongWait)) << loggedText().toStdString();
    EXPECT_TRUE(message->text().startsWith("The desktop kept Hands-Free on Ctrl+Alt+Space:"))
        << message->text().toStdString();
    EXPECT_EQ(shownKey("lock"), "Ctrl+Alt+Space");
    // The user's key survives the session made again, and is still said to be the user's.
    EXPECT_EQ(shownKey("activate"), "Ctrl+Alt+Ins");
    EXPECT_TRUE(note->text().startsWith("Push-to-talk is bound to Ctrl+Alt+Ins in the desktop's shortcut settings"))
        << note->text().toStdString();
    QProcess::execute("xdotool", {"key", "ctrl+alt+Home"});
    QProcess::execute("xdotool", {"key", "ctrl+alt+space"});
    EXPECT_TRUE(waitUntil([&] { return locks == 1; })) << locks;
    EXPECT_EQ(locks, 1);
}

}  // namespace
