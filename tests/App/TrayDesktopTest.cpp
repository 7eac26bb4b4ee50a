#include "App/AppDelegate.h"
#include "App/DesktopShell.h"
#include "App/ShellRules.h"
#include "App/TrayIcons.h"
#include "Assembly/DesktopAudio.h"
#include "Assembly/DesktopBackends.h"
#include "Auth/AuthManager.h"
#include "Core/Audio/AudioEngine.h"
#include "Foundation/UserDefaults.h"

#include "App/ShellFakes.h"
#include "support/ExtraMicrophone.h"
#include "support/FixtureApp.h"
#include "support/PlaceholderViews.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStyleHints>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace std::chrono_literals;

// The tray item docked in a real XEmbed tray (trayer), clicked and opened with the pointer.
class TrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        tray = startTool("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                                    "--heighttype", "pixel", "--height", "32", "--SetDockType", "true"});
        ASSERT_TRUE(tray->waitForStarted(10000));
        ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, testDeadline(20s)))
            << "the tray host never took the tray selection";

        // The test's clicks come quicker than a person's: a second one must not count as a double click.
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(0);

        UserDefaults::shared().setValue(AuthManager::accessTokenKey, "stored-token");
        auth = std::make_unique<AuthManager>();
        AppDelegate::Dependencies deps;
        deps.permissions = std::make_unique<FakePermissionChecker>(events, PermissionSnapshot{false, true});
        delegate = std::make_unique<AppDelegate>(std::move(deps));
        shell = std::make_unique<DesktopShell>(*delegate, pipeline, *auth, *desktop, desktopAudioServer(),
                                               std::make_unique<PlaceholderViewFactory>(pipeline, *auth));
        shell->setupStatusItem();
        item = shell->findChild<QSystemTrayIcon*>();
        ASSERT_NE(item, nullptr);
        // Docked means inside the tray's panel: trayer is placed at the top right, 120 x 32 pixels.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QRect panel(screen.right() - 119, screen.top(), 120, 32);
        ASSERT_TRUE(waitUntil([&] { return !item->geometry().isEmpty() && panel.contains(item->geometry()); },
                              testDeadline(20s)))
            << "the tray item never docked";
    }

    void TearDown() override {
        shell.reset();
        if (tray) {
            tray->terminate();
            if (!tray->waitForFinished(5000)) tray->kill();
        }
    }

    void clickItem(const char* button) {
        const QPoint centre = item->geometry().center();
        bool ok = false;
        runTool("xdotool", {"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", button}, {},
                &ok);
        ASSERT_TRUE(ok);
    }

    QStringList menuTexts() const {
        QStringList texts;
        for (QAction* action : item->contextMenu()->actions())
            if (!action->isSeparator()) texts << action->text();
        return texts;
    }

    // Opens the menu with the pointer, reads it and closes it again.
    QStringList openMenu() {
        QMenu* menu = item->contextMenu();
        clickItem("3");
        EXPECT_TRUE(waitUntil([&] { return menu->isVisible(); }, testDeadline(10s)))
            << "the right click opened no menu";
        const QStringList texts = menuTexts();
        bool ok = false;
        runTool("xdotool", {"key", "Escape"}, {}, &ok);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(waitUntil([&] { return !menu->isVisible(); })) << "Escape left the menu open";
        return texts;
    }

    std::unique_ptr<QProcess> tray;
    ShellEvents events;
    FakeShellPipeline pipeline{events};
    std::unique_ptr<AuthManager> auth;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<DesktopBackend> desktop = makeDesktopBackend();
    std::unique_ptr<DesktopShell> shell;
    QSystemTrayIcon* item = nullptr;
};

TEST_F(TrayTest, ALeftClickOnTheDockedItemOpensTheHub) {
    EXPECT_TRUE(item->isVisible());
    ASSERT_EQ(shell->hubWindow(), nullptr);
    clickItem("1");
    ASSERT_TRUE(waitUntil([&] { return shell->hubWindow() && shell->hubWindow()->isVisible(); }, testDeadline(10s)));
}

// A screen reader reads the open menu as the user walks through it: each line, by its text,
// as a menu item (a menu is a popup, never in the accessibility tree: it is told by its focus).
TEST_F(TrayTest, TheOpenMenuIsReadByAScreenReader) {
    QProcess listener;
    listener.start(QStringLiteral(VANTROSE_BINARY_DIR "/tests/apps/atspi_probe"),
                   {QString::number(QCoreApplication::applicationPid()), "focus", "60"});
    ASSERT_TRUE(waitUntil([&] { return listener.canReadLine() || listener.state() == QProcess::NotRunning; },
                          testDeadline(20s)));
    ASSERT_EQ(listener.readLine().trimmed(), "listening");
    QStringList heard;
    const auto hear = [&] {
        while (listener.canReadLine()) heard << QString::fromUtf8(listener.readLine()).trimmed();
    };

    QMenu* menu = item->contextMenu();
    clickItem("3");
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }, testDeadline(10s))) << "the right click opened no menu";
    QStringList lines;
    for (QAction* action : menu->actions())
        if (!action->isSeparator() && action->isEnabled()) lines << QString(action->text()).remove(QLatin1Char('&'));
    // Down through every line that can be chosen, as a keyboard user does.
    for (const QString& line : lines) {
        bool ok = false;
        runTool("xdotool", {"key", "Down"}, {}, &ok);
        ASSERT_TRUE(ok);
        EXPECT_TRUE(waitUntil(
            [&] {
                hear();
                return heard.contains(QStringLiteral("menu item\t") + line) ||
                       heard.contains(QStringLiteral("menu\t") + line);
            },
            testDeadline(10s)))
            << "not read: " << line.toStdString() << "\nheard: " << heard.join(" | ").toStdString();
    }
    bool ok = false;
    runTool("xdotool", {"key", "Escape"}, {}, &ok);
    EXPECT_TRUE(waitUntil([&] { return !menu->isVisible(); }));
    listener.kill();
    listener.waitForFinished(5000);
}

TEST_F(TrayTest, TheMenuAndTheIconFollowTheStatus) {
    const QStringList idle = openMenu();
    EXPECT_EQ(idle, (QStringList{"Start Dictation", "⚠ Grant Accessibility Permission", "Microphone", "Settings...",
                                 "History", "Quit Vantrose"}));

    shell->setupOverlayWindow();  // the status is followed once the start-up has completed
    pipeline.currentStatus = DictationStatus::listening;
    shell->observerTick();
    EXPECT_EQ(item->toolTip(), "Recording");
    EXPECT_EQ(openMenu().value(0), "Stop Dictation");

    // A paste is shown done only once it landed, though the status stays `inserting`.
    pipeline.currentStatus = DictationStatus::inserting;
    pipeline.currentPaste = PasteProgress::underWay;
    shell->observerTick();
    EXPECT_EQ(shell->currentIconSymbol(), "ellipsis.circle");
    EXPECT_EQ(item->toolTip(), "Processing");
    pipeline.currentPaste = PasteProgress::landed;
    shell->observerTick();
    EXPECT_EQ(shell->currentIconSymbol(), "checkmark.circle.fill");
    EXPECT_EQ(item->toolTip(), "Vantrose");

    pipeline.currentStatus = DictationStatus::idle;
    shell->observerTick();
    EXPECT_EQ(shell->currentIconSymbol(), "waveform");
    EXPECT_EQ(item->toolTip(), "Vantrose");
    EXPECT_EQ(openMenu().value(0), "Start Dictation");
}

// The stored microphone unplugged: the tray says so and keeps the choice; while the menu is open
// its microphones follow the device as it is plugged in and out.
TEST_F(TrayTest, TheMicrophoneMenuFollowsDevicesAndSaysWhenTheChosenOneIsMissing) {
    ExtraMicrophone usb(QStringLiteral("vantrose_tray_mic"));
    pipeline.listDevices = [] { return AudioEngine::listInputDevices(desktopAudioServer()); };
    pipeline.currentSettings.selectedMicUID = usb.uid();
    QMenu* microphones = nullptr;
    const auto entry = [&](const QString& uid) -> QAction* {
        for (QAction* action : microphones->actions())
            if (action->data().toString() == uid) return action;
        return nullptr;
    };

    QMenu* menu = item->contextMenu();
    clickItem("3");
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }, testDeadline(10s))) << "the right click opened no menu";
    for (QAction* action : menu->actions())
        if (action->menu()) microphones = action->menu();
    ASSERT_TRUE(microphones);
    EXPECT_EQ(microphones->title(), "Microphone (not connected)");
    QAction* missing = entry(usb.uid());
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->text(), usb.uid() + " (not connected)");
    EXPECT_TRUE(missing->isChecked());
    EXPECT_FALSE(missing->isEnabled());
    EXPECT_EQ(microphones->actions().last()->text(),
              "The chosen microphone is not connected. Recording from the system default until it returns.");

    ASSERT_TRUE(usb.plugIn());
    ASSERT_TRUE(waitUntil([&] { return microphones->title() == "Microphone"; }, testDeadline(10s)));
    QAction* plugged = entry(usb.uid());
    ASSERT_TRUE(plugged);
    EXPECT_TRUE(plugged->isEnabled());
    EXPECT_TRUE(plugged->isChecked());
    EXPECT_FALSE(plugged->text().endsWith("(not connected)"));

    ASSERT_TRUE(usb.unplug());
    EXPECT_TRUE(waitUntil([&] { return microphones->title() == "Microphone (not connected)"; }, testDeadline(10s)));
    EXPECT_EQ(pipeline.currentSettings.selectedMicUID, usb.uid());
    bool ok = false;
    runTool("xdotool", {"key", "Escape"}, {}, &ok);
    EXPECT_TRUE(waitUntil([&] { return !menu->isVisible(); }));
}

// Neither GNOME's top bar nor a KDE panel recolours a tray item's own pixmap, and either can be
// dark or light: every state's icon stands out from both at a panel's size.
TEST(TrayIconsTest, EveryStateStandsOutOnADarkAndALightPanel) {
    QStringList symbols{ShellRules::launchIcon().symbol};
    for (const DictationStatus status : {DictationStatus::idle, DictationStatus::listening, DictationStatus::paused,
                                         DictationStatus::processing, DictationStatus::error})
        symbols << ShellRules::iconForStatus(status, PasteProgress::none).symbol;
    symbols << ShellRules::iconForStatus(DictationStatus::inserting, PasteProgress::landed).symbol;
    symbols.removeDuplicates();
    const struct {
        const char* name;
        QColor panel;
    } panels[] = {{"dark", QColor(40, 40, 44)}, {"light", QColor(232, 232, 232)}};
    for (const QString& symbol : symbols) {
        for (const auto& panel : panels) {
            SCOPED_TRACE(symbol.toStdString() + " on a " + panel.name + " panel");
            QImage shown(22, 22, QImage::Format_RGB32);
            shown.fill(panel.panel);
            QPainter(&shown).drawPixmap(0, 0, TrayIcons::icon(symbol).pixmap(22, 22));
            int standingOut = 0;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    if (std::abs(qGray(shown.pixel(x, y)) - qGray(panel.panel.rgb())) > 100) ++standingOut;
            EXPECT_GE(standingOut, 20) << "of 484 pixels";
        }
    }
}

}  // namespace
