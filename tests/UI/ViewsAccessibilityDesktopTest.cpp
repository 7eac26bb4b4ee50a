// What a screen reader finds of each view, read the way Orca reads it: over AT-SPI, from a
// separate process, every element on screen with its role, name and text. Every text a view
// shows and every control in it must be there, named, with a role that says what it is; texts
// and controls that a view paints itself are listed here, since no widget holds them.
#include "App/DictationViewFactory.h"
#include "Assembly/DesktopAudio.h"
#include "Auth/AuthManager.h"
#include "Core/Audio/AudioEngine.h"
#include "Foundation/Config.h"
#include "Storage/HistoryStore.h"
#include "UI/Hub/HistoryView.h"
#include "UI/Hub/HomeTabView.h"
#include "UI/Hub/HubView.h"
#include "UI/Motion/MotionClock.h"
#include "UI/Onboarding/OnboardingView.h"
#include "UI/Overlay/DictationOverlayView.h"
#include "UI/Settings/SettingsView.h"
#include "support/AtspiFixtureProcess.h"
#include "support/InstalledManualClock.h"
#include "support/Pipeline/PipelineHarness.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>

#include <gtest/gtest.h>

namespace {

struct Element {
    QString role;
    QString name;
    QString text;
    QString labelledBy;  // the names of the elements that label it
};

QList<Element> shownOnTheBus() {
    bool ok = false;
    const QStringList lines = runAtspiProbe(QCoreApplication::applicationPid(), {"shown"}, &ok);
    EXPECT_TRUE(ok) << "the accessibility bus did not answer";
    QList<Element> elements;
    for (const QString& line : lines) {
        const QStringList parts = line.split(QLatin1Char('\t'));
        elements.append({parts.value(0), parts.value(1), parts.value(2), parts.value(3)});
    }
    return elements;
}

// A list's rows read out what their widgets show (the widgets are not on the bus).
const QStringList kTextRoles{"label", "static", "heading", "text", "paragraph", "status bar", "list item"};
const QStringList kButtonRoles{"push button", "toggle button", "check box", "radio button"};

// What the screen shows and a screen reader must find: a text and the roles it may have.
struct Wanted {
    QString text;
    QStringList roles;
};

// The texts and controls the widgets under `root` show. A control with no name at all is
// reported as wanted under a placeholder no element has, so the test names it.
QList<Wanted> shownByWidgets(const QWidget* root) {
    QList<Wanted> wanted;
    QList<const QWidget*> widgets{root};
    for (const QWidget* w : root->findChildren<QWidget*>()) widgets.append(w);
    for (const QWidget* w : widgets) {
        if (!w->isVisible()) continue;
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            if (label->text().isEmpty() || !label->pixmap().isNull()) continue;
            // A label that shows part of its text tells the whole of it through its name.
            const QString text = !label->accessibleName().isEmpty() ? label->accessibleName()
                                 : label->textFormat() == Qt::PlainText
                                     ? label->text()
                                     : QTextDocumentFragment::fromHtml(label->text()).toPlainText();
            wanted.append({text.simplified(), kTextRoles});
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
            const QString name = button->accessibleName().isEmpty() ? button->text() : button->accessibleName();
            wanted.append(
                {name.isEmpty() ? QStringLiteral("<unnamed button %1>").arg(w->objectName()) : name, kButtonRoles});
        } else if (qobject_cast<const QComboBox*>(w)) {
            // A choice is named by the chosen entry; what it chooses comes from the label that
            // labels it (Orca reads "Language, combo box, English").
            QString label = QStringLiteral("<unlabelled choice %1>").arg(w->objectName());
            for (const QLabel* sibling : w->parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
                if (sibling->buddy() == w) label = sibling->text();
            wanted.append({label, {"combo box"}});
        }
    }
    return wanted;
}

// Every wanted text that no shown element carries with a fitting role.
QStringList missing(const QList<Wanted>& wanted, const QList<Element>& shown) {
    QStringList absent;
    for (const Wanted& want : wanted) {
        const bool found = std::any_of(shown.begin(), shown.end(), [&](const Element& e) {
            if (!want.roles.contains(e.role)) return false;
            return e.name.simplified() == want.text || e.text.simplified() == want.text ||
                   e.name.simplified().contains(want.text) || e.labelledBy.simplified() == want.text;
        });
        if (!found) absent << want.text + QStringLiteral(" (") + want.roles.join(QLatin1Char('/')) + QLatin1Char(')');
    }
    return absent;
}

QString describe(const QList<Element>& shown) {
    QStringList lines;
    for (const Element& e : shown) lines << e.role + QStringLiteral(" | ") + e.name + QStringLiteral(" | ") + e.text;
    return lines.join(QLatin1Char('\n'));
}

// Checks `view` (on screen) against what it shows, plus the texts it paints itself.
void expectReadable(const QWidget* view, const QList<Wanted>& painted, const char* where) {
    QCoreApplication::processEvents();
    QList<Wanted> wanted = shownByWidgets(view);
    wanted.append(painted);
    QList<Element> shown;
    QStringList absent;
    // The bridge hears of new widgets a moment after they appear.
    waitUntil(
        [&] {
            shown = shownOnTheBus();
            absent = missing(wanted, shown);
            return absent.isEmpty();
        },
        testDeadline(std::chrono::seconds(10)));
    EXPECT_TRUE(absent.isEmpty()) << where << ": not on the accessibility bus:\n  "
                                  << absent.join(QStringLiteral("\n  ")).toStdString() << "\nwhat is there:\n"
                                  << describe(shown).toStdString();
}

Wanted text(const QString& t) { return {t, kTextRoles}; }
Wanted button(const QString& t) { return {t, kButtonRoles}; }

TranscriptionResult result(const QString& text, const QString& app, int minutesAgo) {
    TranscriptionResult::Fields fields;
    fields.formattedText = text;
    fields.rawText = text;
    fields.appName = app;
    fields.appBundleId = QStringLiteral("org.example.") + app.toLower();
    fields.duration = 3.1;
    fields.totalTimeMs = 1200;
    TranscriptionResult r(fields);
    r.timestamp = QDateTime::currentDateTimeUtc().addSecs(-60LL * minutesAgo);
    return r;
}

QList<TranscriptionResult> someHistory() {
    return {result(QStringLiteral("Move the design review to Thursday."), QStringLiteral("Slack"), 3),
            result(QStringLiteral("Fix the flaky login test."), QStringLiteral("Code"), 50)};
}

}  // namespace

// The onboarding paints every text and button; a person using a screen reader gets through it
// page by page: the welcome, the permissions (before and after granting) and sign-in.
TEST(ViewsAccessibilityDesktopTest, EveryOnboardingPageIsReadAndItsButtonsPressable) {
    AuthManager signedOut;
    bool accessibility = false, microphone = false;
    OnboardingView::Permissions permissions{
        [&]() -> QCoro::Task<bool> { co_return accessibility; },
        [&] { accessibility = true; },
        [&]() -> QCoro::Task<bool> { co_return microphone; },
        [&]() -> QCoro::Task<bool> {
            microphone = true;
            co_return true;
        },
    };
    InstalledManualClock clock;
    OnboardingView view(signedOut, false, std::move(permissions), [] {});
    view.flow().setSoundPlayer([](const QString&, const QString&) {});
    view.resize(800, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const auto settle = [&] {
        clock.advance(std::chrono::seconds(2));
        QTest::qWait(100);
    };

    view.flow().skipWelcomeSequence();
    settle();
    expectReadable(&view,
                   {text(QStringLiteral("Vantrose")), text(QStringLiteral("Your voice, your words, instantly.")),
                    button(QStringLiteral("Get Started"))},
                   "welcome");

    view.flow().getStarted();
    settle();
    const QList<Wanted> permissionTexts{
        text(view.flow().permissionsTitle()),  text(view.flow().permissionsSubtitle()),
        text(QStringLiteral("Accessibility")), text(view.flow().accessibilityDetail()),
        text(QStringLiteral("Microphone")),    text(QStringLiteral("Only listens while you hold the hotkey")),
        button(QStringLiteral("Continue"))};
    QList<Wanted> beforeGrant = permissionTexts;
    beforeGrant << button(QStringLiteral("Enable Accessibility")) << button(QStringLiteral("Enable Microphone"));
    expectReadable(&view, beforeGrant, "permissions");

    // The permission granted through the screen reader's press of the stand-in button.
    bool ok = false;
    runAtspiProbe(QCoreApplication::applicationPid(), {"do", "push button", "Enable Microphone"}, &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(waitUntil([&] { return view.flow().microphoneGranted(); }));
    view.flow().grantAccessibility();
    settle();
    QList<Wanted> granted = permissionTexts;
    granted << text(QStringLiteral("Done"));
    expectReadable(&view, granted, "permissions granted");

    view.flow().continueToReady();
    settle();
    expectReadable(
        &view,
        {text(view.flow().readyLine1()), text(view.flow().readyLine2()),
         button(Config::signsInWithGoogle() ? QStringLiteral("Sign in with Google") : QStringLiteral("Sign in")),
         text(QStringLiteral("By continuing, you agree to our Terms of Service"))},
        "sign-in");
}

// Every section of the hub: its texts and controls, and the statistics and the activity chart,
// which are painted.
TEST(ViewsAccessibilityDesktopTest, EverySectionOfTheHubIsRead) {
    PipelineHarness h;
    h.history->preloaded = someHistory();
    h.history->totals = {42, 1830};
    h.setUp();
    AuthManager auth;
    ViewPermissions permissions;
    permissions.accessibilityGranted = [] { return false; };
    permissions.microphoneGranted = [] { return true; };
    HubView hub(*h.pipeline, DictationViewFactory::hubActions(*h.pipeline, auth, permissions, [] {
        return AudioEngine::listInputDevices(desktopAudioServer());
    }));
    hub.resize(hub.sizeHint().expandedTo(QSize(750, 500)));
    hub.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&hub));
    QTest::qWait(900);  // the dashboard's entrance

    QList<Wanted> statistics;
    for (const StatCard* card : hub.findChildren<StatCard*>())
        statistics << text(card->title() + QStringLiteral(": ") + card->value());
    ASSERT_FALSE(statistics.isEmpty());
    statistics << Wanted{QStringLiteral("Activity of the last 7 weeks"), {"chart"}};
    for (HubTab tab : {HubTab::home, HubTab::history, HubTab::instructions, HubTab::replacements, HubTab::settings}) {
        hub.setSelectedTab(tab);
        QTest::qWait(200);
        const QByteArray where = "hub section " + hubTabInfo(tab).label.toUtf8();
        expectReadable(&hub, tab == HubTab::home ? statistics : QList<Wanted>{}, where.constData());
    }
    // The settings section's other pages.
    auto* settings = hub.findChild<SettingsView*>();
    ASSERT_TRUE(settings);
    for (int page = 1; page < settings->tabs()->count(); ++page) {
        settings->tabs()->setCurrentIndex(page);
        QTest::qWait(100);
        const QByteArray where = "settings page " + settings->tabs()->tabText(page).toUtf8();
        expectReadable(&hub, {}, where.constData());
    }
}

TEST(ViewsAccessibilityDesktopTest, TheHistoryWindowIsRead) {
    PipelineHarness h;
    h.setUp();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    HistoryStore store(dir.filePath(QStringLiteral("history.sqlite")));
    store.initialize();
    for (const TranscriptionResult& r : someHistory()) store.save(r);
    HistoryView view(*h.pipeline, store);
    view.resize(420, 520);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(waitUntil([&] {
        const QList<QLabel*> labels = view.findChildren<QLabel*>();
        return std::any_of(labels.begin(), labels.end(),
                           [](const QLabel* l) { return l->isVisible() && l->text().contains("Thursday"); });
    }));
    expectReadable(&view, {}, "history window");
}

// The pill paints its face, its live text and its hands-free controls; the status in words, the
// live text and every control are there for a screen reader.
TEST(ViewsAccessibilityDesktopTest, ThePillSaysWhatItShowsAndItsControlsCanBePressed) {
    PipelineHarness h;
    h.setUp();
    MotionClock clock{MotionClock::Mode::manual};
    DictationOverlayView pill(*h.pipeline, clock);
    pill.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pill));
    clock.advance(2.0);
    expectReadable(&pill, {text(QStringLiteral("Ready to dictate"))}, "idle pill");

    h.pipeline->startPersistentDictation();
    h.waitForStatus(DictationStatus::listening);
    clock.advance(2.0);
    expectReadable(&pill,
                   {text(QStringLiteral("Listening")), button(QStringLiteral("Pause")), button(QStringLiteral("Stop"))},
                   "hands-free pill");
    bool ok = false;
    runAtspiProbe(QCoreApplication::applicationPid(), {"do", "push button", "Pause"}, &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(waitUntil([&] {
        clock.advance(0.1);
        return h.pipeline->status() == DictationStatus::paused;
    }));
    clock.advance(2.0);
    expectReadable(&pill,
                   {text(QStringLiteral("Paused")), button(QStringLiteral("Resume")), button(QStringLiteral("Stop"))},
                   "paused pill");
    h.pipeline->finishPersistentDictation();
}
