#pragma once

#include "Core/Desktop/AbstractKeyboardMonitor.h"
#include "support/FakeSupport.h"

#include <QMap>

#include <optional>

// A key listener driven by the test. Like the real one it reports keys only while started,
// and delivers every callback on the main thread after the trigger returns.
class FakeKeyboardMonitor final : public AbstractKeyboardMonitor, private FakeLifetime {
public:
    bool startResult = true;  // what start() answers (false: no key source available)
    int startCalls = 0;
    int stopCalls = 0;
    int configurationChanges = 0;

    bool start() override;
    void stop() override;
    bool isRunning() const { return m_running; }

    // Each answers whether the key was seen (false while stopped).
    bool pressPushToTalk();
    bool releasePushToTalk();
    bool pressLock();
    bool pressPasteLastTranscript();
    bool pressCancel();
    bool typeKey(const KeyEvent& event);

    // From now on the desktop binds the keys (the portal's shortcuts), as unkind as KDE's: each
    // action keeps the key in `keys` (none or empty: bound to nothing) whatever the hotkeys offer
    // later, and after every change of the hotkeys the session is made again and reports, later
    // on the main thread, the keys it kept.
    void bindThroughDesktop(const QMap<HotkeyAction, QString>& keys);
    // The user gives `action` another key in the desktop's settings (empty: none) while the
    // program runs: reported later, as ShortcutsChanged is.
    void desktopChangesKey(HotkeyAction action, const QString& key);
    // The desktop no longer binds the keys (its portal gave up): the hotkeys as set are heard.
    void desktopStopsBinding();

protected:
    void hotkeyConfigurationChanged() override;

private:
    void reportDesktopKeys();

    bool deliver(Callback AbstractKeyboardMonitor::*callback);

    bool m_running = false;
    std::optional<QMap<HotkeyAction, QString>> m_desktopKeys;
    QList<HotkeyBinding> m_reportedBindings;
};
