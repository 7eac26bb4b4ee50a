#include "Assembly/DesktopAudio.h"
#include "Auth/AuthManager.h"
#include "Core/Audio/AudioEngine.h"
#include "Foundation/UserDefaults.h"
#include "Models/KeyCodeTable.h"
#include "UI/Settings/HotkeyRecorderButton.h"
#include "UI/Settings/SettingsView.h"

#include "ShownText.h"
#include "support/AtspiFixtureProcess.h"
#include "support/ExtraMicrophone.h"
#include "support/Pipeline/PipelineHarness.h"
#include "support/TestEnvironment.h"

#include "App/DictationViewFactory.h"
#include "UI/Hub/HubView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A settings pane over a real pipeline on fakes, with permissions the test sets.
struct Pane {
    explicit Pane(VantroseSettings settings = VantroseSettings(), std::vector<AudioDeviceInfo> devices = {},
                  PipelineHarness::Options options = {})
        : harness(std::move(settings), std::move(options)) {
        harness.setUp();
        ViewPermissions permissions;
        permissions.accessibilityGranted = [this] { return accessibility; };
        permissions.microphoneGranted = [this] { return microphone; };
        permissions.openAccessibilitySettings = [this] { ++accessibilityRequests; };
        view = std::make_unique<SettingsView>(*harness.pipeline, std::move(devices), std::nullopt, auth,
                                              std::move(permissions));
        view->show();
    }
    const VantroseSettings& settings() const { return harness.pipeline->settings(); }
    template <typename W>
    W* find(const QString& name) const {
        return view->findChild<W*>(name);
    }
    // Any publish of the pipeline rebuilds the pane.
    void republish() {
        harness.pipeline->updateSettings([](VantroseSettings&) {});
    }

    PipelineHarness harness;
    AuthManager auth;
    bool accessibility = false;
    bool microphone = false;
    int accessibilityRequests = 0;
    std::unique_ptr<SettingsView> view;
};

TEST(SettingsView, SwitchesShowAndWriteTheirSetting) {
    const std::pair<const char*, bool VantroseSettings::*> switches[] = {
        {"soundsEnabled", &VantroseSettings::soundsEnabled},
        {"showOverlay", &VantroseSettings::showOverlay},
        {"expandedPill", &VantroseSettings::expandedPill},
        {"typingRemindersEnabled", &VantroseSettings::typingRemindersEnabled},
        {"formattingEnabled", &VantroseSettings::formattingEnabled},
        {"autoLearnWords", &VantroseSettings::autoLearnWords},
    };
    Pane pane;
    for (const auto& [name, field] : switches) {
        auto* box = pane.find<QCheckBox>(QString::fromLatin1(name));
        ASSERT_TRUE(box) << name;
        const bool before = pane.settings().*field;
        EXPECT_EQ(box->isChecked(), before) << name;
        box->click();
        EXPECT_EQ(pane.settings().*field, !before) << name;
    }
    // Only the switched fields changed: formatting is bound to its own flag, not the LLM one.
    EXPECT_FALSE(pane.settings().useLLMFormatting);
}

TEST(SettingsView, PickersShowTheStoredValueAndWriteTheChoice) {
    VantroseSettings settings;
    settings.language = QStringLiteral("fr-FR");
    settings.writingStyle = WritingStyle::veryCasual;
    Pane pane(settings);
    auto* language = pane.find<QComboBox>(QStringLiteral("languagePicker"));
    // A language the picker does not offer matches no entry and stays stored.
    EXPECT_EQ(language->currentIndex(), -1);
    pane.republish();
    EXPECT_EQ(pane.settings().language, QStringLiteral("fr-FR"));
    language->setCurrentIndex(1);
    EXPECT_EQ(pane.settings().language, QStringLiteral("en-GB"));

    auto* style = pane.find<QComboBox>(QStringLiteral("writingStylePicker"));
    EXPECT_EQ(style->currentText(), QStringLiteral("Very_Casual"));
    style->setCurrentIndex(1);
    EXPECT_EQ(pane.settings().writingStyle, WritingStyle::formal);
}

// The writing style is an instruction to a language model: while none formats, a line under it
// says that it changes nothing, and why.
TEST(SettingsView, TheWritingStyleSaysWhenItChangesNothing) {
    PipelineHarness::Options withServerModel;
    withServerModel.probeCloudFormatter = [] { return std::make_shared<FakeFormatter>(); };
    Pane pane(VantroseSettings(), {}, withServerModel);
    auto* note = pane.find<QLabel>(QStringLiteral("writingStyleNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isHidden());

    pane.harness.pipeline->setAccountSignedIn(false);
    pane.republish();
    EXPECT_FALSE(note->isHidden());
    EXPECT_TRUE(note->text().startsWith(QStringLiteral("No language model is answering")));

    pane.find<QCheckBox>(QStringLiteral("formattingEnabled"))->click();
    ASSERT_FALSE(pane.settings().formattingEnabled);
    EXPECT_TRUE(note->text().startsWith(QStringLiteral("AI formatting is off")));
}

TEST(SettingsView, TheNameFieldWritesEveryEditAndKeepsItsCursor) {
    Pane pane;
    auto* name = pane.find<QLineEdit>(QStringLiteral("userName"));
    EXPECT_EQ(name->placeholderText(), QStringLiteral("For context"));
    QTest::keyClicks(name, QStringLiteral("Jane"));
    EXPECT_EQ(pane.settings().userName, QStringLiteral("Jane"));
    name->setCursorPosition(1);
    QTest::keyClicks(name, QStringLiteral("x"));
    EXPECT_EQ(pane.settings().userName, QStringLiteral("Jxane"));
    EXPECT_EQ(name->cursorPosition(), 2);
}

TEST(SettingsView, TheMicrophonePickerChoosesAndStoresTheDevice) {
    std::vector<AudioDeviceInfo> devices(1);
    devices[0].uid = QStringLiteral("alsa_input.usb");
    devices[0].name = QStringLiteral("USB Mic");
    devices[0].isDefault = true;
    Pane pane(VantroseSettings(), devices);
    auto* picker = pane.find<QComboBox>(QStringLiteral("microphonePicker"));
    ASSERT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->currentText(), QStringLiteral("System Default"));
    EXPECT_EQ(picker->itemText(1), QStringLiteral("USB Mic (default)"));
    picker->setCurrentIndex(1);
    EXPECT_EQ(pane.harness.audio->selectedDeviceUID, QStringLiteral("alsa_input.usb"));
    // Stored like the tray's choice, so the next pane (and the tray) show the device in use.
    EXPECT_EQ(pane.settings().selectedMicUID, QStringLiteral("alsa_input.usb"));
    SettingsView next(*pane.harness.pipeline, devices, pane.settings().selectedMicUID, pane.auth, {});
    EXPECT_EQ(next.findChild<QComboBox*>(QStringLiteral("microphonePicker"))->currentText(),
              QStringLiteral("USB Mic (default)"));
    picker->setCurrentIndex(0);
    EXPECT_EQ(pane.harness.audio->selectedDeviceUID, std::nullopt);
    EXPECT_EQ(pane.settings().selectedMicUID, std::nullopt);

    Pane empty;
    EXPECT_EQ(empty.find<QComboBox>(QStringLiteral("microphonePicker"))->count(), 1);
}

// The pane as the program builds it, over the test desktop's real devices: a stored microphone
// that is unplugged is shown as such with what records meanwhile, and the picker follows the
// device as it is plugged in and out while the pane is open.
TEST(SettingsView, TheMicrophonePickerFollowsDevicesAndSaysWhenTheChosenOneIsMissing) {
    ExtraMicrophone usb(QStringLiteral("vantrose_pane_mic"));
    VantroseSettings settings;
    settings.selectedMicUID = usb.uid();
    PipelineHarness harness(settings);
    harness.setUp();
    AuthManager auth;
    HubView hub(*harness.pipeline, DictationViewFactory::hubActions(*harness.pipeline, auth, {}, [] {
        return AudioEngine::listInputDevices(desktopAudioServer());
    }));
    hub.setSelectedTab(HubTab::settings);
    hub.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&hub));
    auto* picker = hub.findChild<QComboBox*>(QStringLiteral("microphonePicker"));
    auto* notice = hub.findChild<QLabel*>(QStringLiteral("microphoneNotice"));
    ASSERT_TRUE(picker && notice);
    EXPECT_EQ(picker->currentText(), usb.uid() + " (not connected)");
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(),
              "The chosen microphone is not connected. Recording from the system default until it returns.");

    ASSERT_TRUE(usb.plugIn());
    ASSERT_TRUE(waitUntil([&] { return !notice->isVisible(); }, testDeadline(std::chrono::seconds(10))));
    EXPECT_FALSE(picker->currentText().endsWith("(not connected)"));
    EXPECT_GT(picker->currentIndex(), 0);

    ASSERT_TRUE(usb.unplug());
    EXPECT_TRUE(waitUntil([&] { return picker->currentText() == usb.uid() + " (not connected)"; },
                          testDeadline(std::chrono::seconds(10))));
    EXPECT_TRUE(notice->isVisible());
    // Only the user changes the choice.
    EXPECT_EQ(harness.pipeline->settings().selectedMicUID, usb.uid());
    EXPECT_EQ(harness.audio->selectedDeviceUID, usb.uid());
}

TEST(SettingsView, PermissionRowsFollowTheShellsAnswersAtEachRebuild) {
    Pane pane;
    auto* grant = pane.find<QPushButton>(QStringLiteral("grantAccess"));
    auto* notGranted = pane.find<QLabel>(QStringLiteral("microphoneNotGranted"));
    EXPECT_TRUE(grant->isVisible());
    EXPECT_TRUE(notGranted->isVisible());
    grant->click();
    EXPECT_EQ(pane.accessibilityRequests, 1);
    EXPECT_TRUE(grant->isVisible());  // granted shows only once the desktop reports it

    pane.accessibility = true;
    pane.microphone = true;
    pane.republish();
    EXPECT_FALSE(grant->isVisible());
    EXPECT_FALSE(notGranted->isVisible());
}

// Signed in, the About group shows the account and its sign-out; signed out, the way to sign in
// (the hub stays reachable with the onboarding closed), its wait and why one did not finish.
TEST(SettingsView, AboutShowsTheAccountWhileSignedInAndTheWayToSignInOtherwise) {
    Pane signedOut;
    EXPECT_FALSE(signedOut.find<QPushButton>(QStringLiteral("signOut"))->isVisible());
    EXPECT_FALSE(signedOut.find<QLabel>(QStringLiteral("accountEmail"))->isVisible());
    auto* signIn = signedOut.find<QPushButton>(QStringLiteral("signIn"));
    auto* signInError = signedOut.find<QLabel>(QStringLiteral("signInError"));
    ASSERT_TRUE(signIn && signInError);
    EXPECT_TRUE(signIn->isVisible());
    EXPECT_TRUE(signIn->isEnabled());
    EXPECT_FALSE(signInError->isVisible());
    int opened = 0;
    AuthManager::setURLOpener([&](const QUrl&) { return ++opened > 0; });
    signIn->click();
    AuthManager::setURLOpener({});
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(signIn->isEnabled());  // waiting for the browser
    signedOut.auth.stopWaitingForBrowser();
    EXPECT_TRUE(signIn->isEnabled());
    EXPECT_TRUE(signInError->isVisible());
    EXPECT_EQ(signInError->text(), AuthManager::notFinishedInBrowser);

    // The sign-out request goes nowhere.
    UserDefaults::shared().setValue(QStringLiteral("cloudServerURL"), QStringLiteral("http://127.0.0.1:9"));
    UserDefaults::shared().setValue(AuthManager::accessTokenKey, QStringLiteral("token"));
    UserDefaults::shared().setValue(
        AuthManager::userDataKey,
        QStringLiteral(
            R"({"id":"1","email":"jane@example.com","name":"Jane","picture":"","plan":"free","api_key":""})"));
    Pane signedIn;
    auto* email = signedIn.find<QLabel>(QStringLiteral("accountEmail"));
    auto* signOut = signedIn.find<QPushButton>(QStringLiteral("signOut"));
    EXPECT_TRUE(email->isVisible());
    EXPECT_EQ(email->text(), QStringLiteral("jane@example.com"));
    ASSERT_TRUE(signOut->isVisible());
    EXPECT_FALSE(signedIn.find<QPushButton>(QStringLiteral("signIn"))->isVisible());
    signOut->click();
    EXPECT_FALSE(signedIn.auth.isAuthenticated());
    EXPECT_FALSE(signOut->isVisible());
    EXPECT_FALSE(email->isVisible());
    EXPECT_TRUE(signedIn.find<QPushButton>(QStringLiteral("signIn"))->isVisible());
}

TEST(SettingsView, DictionaryListsWordsAndDeletesEveryCopy) {
    VantroseSettings settings;
    settings.customWords = {QStringLiteral("Kubernetes"), QStringLiteral("Qt"), QStringLiteral("Kubernetes")};
    settings.replacements = {{QStringLiteral("apple"), QStringLiteral("b")},
                             {QStringLiteral("Apple"), QStringLiteral("a")}};
    Pane pane(settings);
    QWidget* list = pane.find<QWidget>(QStringLiteral("dictionaryList"));
    const auto texts = [&] {
        QStringList shown;
        for (QLabel* label : list->findChildren<QLabel*>()) shown << label->text();
        return shown;
    };
    EXPECT_TRUE(texts().contains(QStringLiteral("No snippets yet")));
    EXPECT_FALSE(texts().contains(QStringLiteral("No replacements yet")));
    EXPECT_LT(texts().indexOf(QStringLiteral("Apple")), texts().indexOf(QStringLiteral("apple")));

    const auto deletes = list->findChildren<QToolButton*>(QStringLiteral("deleteWord"));
    ASSERT_EQ(deletes.size(), 3);
    deletes[2]->click();
    EXPECT_EQ(pane.settings().customWords, QStringList{QStringLiteral("Qt")});
    EXPECT_TRUE(waitUntil([&] { return list->findChildren<QToolButton*>(QStringLiteral("deleteWord")).size() == 1; }));
}

TEST(SettingsView, ShortcutsShowAndChangeTheBindings) {
    VantroseSettings settings;
    settings.hotkeys = {{HotkeyAction::activate, Hotkey{61, 0}}, {HotkeyAction::lock, Hotkey{49, Hotkey::optionFlag}}};
    Pane pane(settings);
    auto* cancel = pane.find<HotkeyRecorderButton>(QStringLiteral("recorder_cancel"));
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->displayText(), QStringLiteral("Right Alt"));  // no binding: Right Alt is shown

    // A change for an action without a binding appends one at the end.
    pane.view->hotkeyBinding(HotkeyAction::cancel).set(Hotkey{12, Hotkey::commandFlag});
    EXPECT_EQ(pane.settings().hotkeys.last(), (HotkeyBinding{HotkeyAction::cancel, Hotkey{12, Hotkey::commandFlag}}));
    EXPECT_EQ(cancel->displayText(), QStringLiteral("Super+Q"));

    // The presets change only the push-to-talk hotkey.
    const auto presets = pane.view->findChildren<ActionPresetButton*>();
    ASSERT_EQ(presets.size(), 5);
    QStringList labels;
    for (const ActionPresetButton* preset : presets) labels << preset->text();
    EXPECT_EQ(labels, (QStringList{"Right Alt", "Left Alt", "Alt+Left Ctrl", "Right Ctrl", "F5"}));
    presets[1]->click();
    EXPECT_EQ(pane.settings().pushToTalkHotkey(), (Hotkey{58, 0}));
    EXPECT_TRUE(presets[1]->isSelectedPreset());
    EXPECT_FALSE(presets[0]->isSelectedPreset());
    EXPECT_EQ(pane.settings().hotkey(HotkeyAction::lock), (Hotkey{49, Hotkey::optionFlag}));
}

TEST(SettingsView, AScreenReaderTellsTheFourRecordersApartByTheirNames) {
    Pane pane;
    pane.view->tabs()->setCurrentIndex(3);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.view.get()));
    const qint64 pid = QCoreApplication::applicationPid();
    bool ok = false;
    const QStringList buttons = runAtspiProbe(pid, {"names", "push button"}, &ok);
    ASSERT_TRUE(ok);
    for (const char* name :
         {"Push-to-Talk: Right Alt", "Hands-Free: Ctrl+Alt+Space", "Paste Last: Ctrl+Super+V", "Cancel: Esc"})
        EXPECT_TRUE(buttons.contains(QString::fromUtf8(name)))
            << name << " among " << buttons.join(" | ").toStdString();

    // The name follows what the button reads: recording, then the new hotkey.
    auto* recorder = pane.find<HotkeyRecorderButton>(QStringLiteral("recorder_activate"));
    recorder->click();
    EXPECT_TRUE(runAtspiProbe(pid, {"names", "push button"}).contains(QStringLiteral("Push-to-Talk: Press a key...")));
    recorder->click();
    pane.view->hotkeyBinding(HotkeyAction::activate).set(Hotkey{96, 0});
    EXPECT_TRUE(runAtspiProbe(pid, {"names", "push button"}).contains(QStringLiteral("Push-to-Talk: F5")));
}

TEST(SettingsView, AHotkeyOfAnotherActionIsRefusedWithAMessage) {
    Pane pane;
    pane.view->tabs()->setCurrentIndex(3);
    const VantroseSettings before = pane.settings();
    pane.view->hotkeyBinding(HotkeyAction::activate).set(Hotkey{53, 0});
    EXPECT_EQ(pane.settings(), before);
    auto* message = pane.find<QLabel>(QStringLiteral("hotkeyMessage"));
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(),
              QStringLiteral("Esc is already used by Cancel. Choose another key or change Cancel first."));

    pane.view->hotkeyBinding(HotkeyAction::activate).set(Hotkey{96, 0});
    EXPECT_EQ(pane.settings().pushToTalkHotkey(), (Hotkey{96, 0}));
    EXPECT_FALSE(message->isVisible());

    // Fn (a binding synced from another machine, say) is stored for machines that see it, with a
    // notice that this one does not.
    pane.view->hotkeyBinding(HotkeyAction::activate).set(Hotkey{63, 0});
    EXPECT_EQ(pane.settings().pushToTalkHotkey(), (Hotkey{63, 0}));
    EXPECT_TRUE(message->isVisible());
    EXPECT_TRUE(message->text().startsWith(QStringLiteral("Fn does not reach the desktop")));
}

// What the four recorders read, in the tab's order.
QStringList shownKeys(const Pane& pane) {
    QStringList keys;
    for (const char* action : {"activate", "lock", "paste_last_transcript", "cancel"})
        keys << pane.find<HotkeyRecorderButton>(QStringLiteral("recorder_") + action)->displayText();
    return keys;
}

// Where the desktop binds the keys (KDE's shortcuts), the tab shows the keys it bound, not the ones
// set here: a stand-in for a modifier alone, a key the user gave an action in the desktop's
// settings, nothing for a key another program holds; the line under them says what differs and
// where to change it. Where the program hears the keys itself, the tab shows the settings.
TEST(SettingsView, TheShortcutsShowTheKeysTheDesktopBound) {
    using A = HotkeyAction;
    struct Case {
        const char* name;
        std::optional<QMap<HotkeyAction, QString>> desktop;  // none: the program hears the keys itself
        QStringList shown;
        const char* note;  // how the line under the keys begins; empty: hidden
        bool rightAltChosen;
    };
    const QString standIn = QStringLiteral("Ctrl+Alt+Return");
    const Case cases[] = {
        {"the program hears the keys", std::nullopt, {"Right Alt", "Ctrl+Alt+Space", "Ctrl+Super+V", "Esc"}, "", true},
        {"every key as set",
         QMap<A, QString>{{A::activate, "Right Alt"},
                          {A::lock, "Ctrl+Alt+Space"},
                          {A::pasteLastTranscript, "Ctrl+Super+V"},
                          {A::cancel, "Esc"}},
         {"Right Alt", "Ctrl+Alt+Space", "Ctrl+Super+V", "Esc"},
         "The desktop binds these keys: change them in the desktop's shortcut settings (KDE Plasma",
         true},
        {"push-to-talk on another key, Esc not offered",
         QMap<A, QString>{
             {A::activate, standIn}, {A::lock, "Ctrl+Alt+Space"}, {A::pasteLastTranscript, "Ctrl+Super+V"}},
         {standIn, "Ctrl+Alt+Space", "Ctrl+Super+V", "Not bound"},
         "Push-to-talk is bound to Ctrl+Alt+Return in the desktop's shortcut settings",
         false},
        {"hands-free's key held by another program",
         QMap<A, QString>{{A::activate, "Right Alt"}, {A::pasteLastTranscript, "Ctrl+Super+V"}, {A::cancel, "Esc"}},
         {"Right Alt", "Not bound", "Ctrl+Super+V", "Esc"},
         "Hands-free (Ctrl+Alt+Space) is not bound: the desktop gave that key to another shortcut",
         true},
    };
    for (const Case& c : cases) {
        Pane pane;
        pane.view->tabs()->setCurrentIndex(3);
        if (c.desktop) pane.harness.keyboard->bindThroughDesktop(*c.desktop);
        auto* note = pane.find<QLabel>(QStringLiteral("desktopKeysNote"));
        const QString noteStart = QString::fromUtf8(c.note);
        // The desktop's report arrives later, as the key source's does.
        EXPECT_TRUE(waitUntil([&] {
            return shownKeys(pane) == c.shown && note->isVisible() == !noteStart.isEmpty() &&
                   note->text().left(noteStart.size()) == noteStart;
        })) << c.name
            << ": " << shownKeys(pane).join(", ").toStdString() << " / " << note->text().toStdString();
        EXPECT_EQ(pane.view->findChildren<ActionPresetButton*>().value(0)->isSelectedPreset(), c.rightAltChosen)
            << c.name;
    }
}

// A key recorded where the desktop binds the keys is offered to it, and a desktop such as KDE keeps
// the key it has: the tab goes on naming the key that works and says that the recorded one did not
// take, until the key in effect changes (in the desktop's settings, or the program hears the keys
// itself again).
TEST(SettingsView, AKeyTheDesktopDoesNotTakeIsNotShownAsTaken) {
    using A = HotkeyAction;
    Pane pane;
    pane.view->tabs()->setCurrentIndex(3);
    FakeKeyboardMonitor& keyboard = *pane.harness.keyboard;
    keyboard.bindThroughDesktop(
        {{A::activate, "Ctrl+Alt+Return"}, {A::lock, "Ctrl+Alt+Space"}, {A::pasteLastTranscript, "Ctrl+Super+V"}});
    ASSERT_TRUE(waitUntil([&] { return shownKeys(pane).value(3) == "Not bound"; }));
    auto* message = pane.find<QLabel>(QStringLiteral("hotkeyMessage"));
    const Hotkey ctrlAltHome{KeyCodeTable::codeOf("Home"), Hotkey::controlFlag | Hotkey::optionFlag};

    // Recorded (the recorder writes the binding and then reports the change, both applied): stored
    // for the desktop to take, but the desktop's key is what the row reads meanwhile and after.
    for (int i = 0; i < 2; ++i) pane.view->hotkeyBinding(A::lock).set(ctrlAltHome);
    EXPECT_EQ(pane.settings().hotkey(A::lock), ctrlAltHome);
    EXPECT_EQ(shownKeys(pane).value(1), "Ctrl+Alt+Space");
    EXPECT_FALSE(message->isVisible());
    ASSERT_TRUE(waitUntil([&] { return message->isVisible(); }));
    EXPECT_EQ(message->text(),
              "The desktop kept Hands-Free on Ctrl+Alt+Space: it binds the keys here, so the key "
              "recorded does not take effect. Change it in the desktop's shortcut settings (KDE "
              "Plasma: System Settings, Shortcuts).");
    EXPECT_EQ(shownKeys(pane).value(1), "Ctrl+Alt+Space");

    // The user gives hands-free that key in the desktop's settings while the tab is open.
    keyboard.desktopChangesKey(A::lock, "Ctrl+Alt+Home");
    EXPECT_TRUE(waitUntil([&] { return shownKeys(pane).value(1) == "Ctrl+Alt+Home" && !message->isVisible(); }))
        << message->text().toStdString();

    // A preset is only offered too: none reads as chosen while the desktop keeps another key.
    const auto presets = pane.view->findChildren<ActionPresetButton*>();
    presets[4]->click();  // F5
    ASSERT_TRUE(waitUntil([&] { return message->isVisible(); }));
    EXPECT_TRUE(message->text().startsWith("The desktop kept Push-to-Talk on Ctrl+Alt+Return:"))
        << message->text().toStdString();
    EXPECT_FALSE(std::any_of(presets.cbegin(), presets.cend(), [](auto* p) { return p->isSelectedPreset(); }));
    // Pressed again, with nothing to bind anew, it gets the same answer at once.
    message->hide();
    presets[4]->click();
    EXPECT_TRUE(message->isVisible());

    // An action the desktop left without a key stays without one.
    for (int i = 0; i < 2; ++i)
        pane.view->hotkeyBinding(A::cancel).set(
            Hotkey{KeyCodeTable::codeOf("End"), Hotkey::controlFlag | Hotkey::optionFlag});
    ASSERT_TRUE(waitUntil([&] { return message->text().startsWith("The desktop left Cancel unbound"); }))
        << message->text().toStdString();
    EXPECT_EQ(shownKeys(pane).value(3), "Not bound");

    // The desktop's shortcuts went away: the program hears the keys as set, which the tab shows.
    keyboard.desktopStopsBinding();
    EXPECT_TRUE(waitUntil([&] {
        return shownKeys(pane) == QStringList{"F5", "Ctrl+Alt+Home", "Ctrl+Super+V", "Ctrl+Alt+End"};
    })) << shownKeys(pane).join(", ").toStdString();
    EXPECT_FALSE(message->isVisible());
    EXPECT_FALSE(pane.find<QLabel>(QStringLiteral("desktopKeysNote"))->isVisible());
    EXPECT_TRUE(presets[4]->isSelectedPreset());
}

}  // namespace

namespace {

void signInForTest() {
    UserDefaults::shared().setValue(QStringLiteral("cloudServerURL"), QStringLiteral("http://127.0.0.1:9"));
    UserDefaults::shared().setValue(AuthManager::accessTokenKey, QStringLiteral("token"));
    UserDefaults::shared().setValue(
        AuthManager::userDataKey,
        QStringLiteral(
            R"({"id":"1","email":"<b>jane</b>@example.com","name":"Jane","picture":"","plan":"free","api_key":""})"));
}

void signOutForTest() {
    UserDefaults::shared().remove(AuthManager::accessTokenKey);
    UserDefaults::shared().remove(AuthManager::userDataKey);
}

// The widgets a user works with, shown now.
QList<QWidget*> controlsIn(QWidget* page) {
    QList<QWidget*> controls;
    for (QWidget* w : page->findChildren<QWidget*>())
        if (w->isVisible() &&
            (qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w)))
            controls << w;
    return controls;
}

// Scrolls each tab of `pane` to its end inside `window` and reports the controls that lie
// outside the window or outside the tab's visible area: none may, once scrolled to.
QStringList unreachableControls(QWidget* window, SettingsView& pane) {
    QStringList lost;
    const QRect inside = window->rect();
    for (int i = 0; i < pane.tabs()->count(); ++i) {
        pane.tabs()->setCurrentIndex(i);
        QCoreApplication::processEvents();
        auto* scroll = qobject_cast<QAbstractScrollArea*>(pane.tabs()->currentWidget());
        if (!scroll) {
            lost << QStringLiteral("tab %1 does not scroll").arg(i);
            continue;
        }
        const auto shown = [&](QWidget* w) {
            const QRect inViewport(w->mapTo(scroll->viewport(), QPoint()), w->size());
            const QRect inWindow(w->mapTo(window, QPoint()), w->size());
            return scroll->viewport()->rect().contains(inViewport) && inside.contains(inWindow);
        };
        // Every control can be brought into view, the last one by scrolling to the end.
        for (QWidget* control : controlsIn(scroll->viewport())) {
            scroll->verticalScrollBar()->setValue(0);
            QCoreApplication::processEvents();
            const int top = control->mapTo(scroll->viewport(), QPoint()).y();
            scroll->verticalScrollBar()->setValue(top - 4);
            QCoreApplication::processEvents();
            if (!shown(control))
                lost << QStringLiteral("tab %1: %2 %3")
                            .arg(i)
                            .arg(control->metaObject()->className(), control->objectName() + control->accessibleName());
        }
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        QList<QWidget*> controls = controlsIn(scroll->viewport());
        if (controls.isEmpty()) continue;
        QWidget* last = *std::max_element(controls.begin(), controls.end(), [&](QWidget* a, QWidget* b) {
            return a->mapTo(window, QPoint(0, a->height())).y() < b->mapTo(window, QPoint(0, b->height())).y();
        });
        if (!shown(last)) lost << QStringLiteral("tab %1: the last control at its end").arg(i);
        if (!scroll->verticalScrollBar()->isVisible() && scroll->verticalScrollBar()->maximum() > 0)
            lost << QStringLiteral("tab %1: the scroll bar is out of sight").arg(i);
    }
    return lost;
}

VantroseSettings longLists() {
    VantroseSettings s;
    for (int i = 0; i < 25; ++i) s.customWords << QStringLiteral("word%1").arg(i);
    s.snippets.insert(QStringLiteral("sig"), QStringLiteral("Best regards"));
    return s;
}

}  // namespace

TEST(SettingsView, EveryControlOfEveryTabIsReachableInTheWindowAndTheHub) {
    signInForTest();
    PipelineHarness harness(longLists());
    harness.setUp();
    AuthManager auth;
    ASSERT_TRUE(auth.isAuthenticated());

    // The settings window at its opening and its smallest size.
    for (const QSize size : {QSize(520, 540), QSize(500, 450)}) {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* pane = new SettingsView(*harness.pipeline, {}, std::nullopt, auth, {});
        layout->addWidget(pane);
        window.resize(size);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(window.size(), size) << "the pane does not force the window larger";
        EXPECT_TRUE(pane->findChild<QPushButton*>(QStringLiteral("signOut"))->isVisibleTo(pane));
        const QStringList lost = unreachableControls(&window, *pane);
        EXPECT_TRUE(lost.isEmpty()) << size.width() << "x" << size.height() << ": " << lost.join(" | ").toStdString();
    }
    // The hub's Settings section at the hub's smallest and opening sizes.
    for (const QSize size : {QSize(700, 480), QSize(750, 500)}) {
        HubView hub(*harness.pipeline, DictationViewFactory::hubActions(*harness.pipeline, auth, {}, [] {
            return AudioEngine::listInputDevices(desktopAudioServer());
        }));
        hub.setSelectedTab(HubTab::settings);
        hub.resize(size);
        hub.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&hub));
        auto* pane = hub.findChild<SettingsView*>();
        ASSERT_TRUE(pane);
        const QStringList lost = unreachableControls(&hub, *pane);
        EXPECT_TRUE(lost.isEmpty()) << size.width() << "x" << size.height() << ": " << lost.join(" | ").toStdString();
    }
    signOutForTest();
}

TEST(SettingsView, WordsEntriesAndTheAccountAreShownAsTypedNeverAsMarkup) {
    signInForTest();
    VantroseSettings settings;
    settings.customWords = {QStringLiteral("<b>bold</b>")};
    settings.replacements.insert(QStringLiteral("<i>key</i>"), QStringLiteral("<u>value</u>"));
    settings.snippets.insert(QStringLiteral("<s>sig</s>"), QStringLiteral("<b>snippet</b>"));
    Pane pane(settings);
    pane.view->resize(520, 540);
    QCoreApplication::processEvents();
    for (int i = 0; i < pane.view->tabs()->count(); ++i) {
        pane.view->tabs()->setCurrentIndex(i);
        QCoreApplication::processEvents();
        const QStringList cut = labelsNotShownWhole(pane.view->tabs()->currentWidget());
        EXPECT_TRUE(cut.isEmpty()) << "tab " << i << ": " << cut.join(" | ").toStdString();
    }
    EXPECT_EQ(pane.find<QLabel>(QStringLiteral("accountEmail"))->text(), QStringLiteral("<b>jane</b>@example.com"));
    signOutForTest();
}
