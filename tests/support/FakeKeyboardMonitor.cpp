#include "support/FakeKeyboardMonitor.h"

#include "Platform/KeyboardMonitor.h"
#include "Platform/Wayland/HotkeySourceChooser.h"
#include "Platform/Wayland/ShortcutTrigger.h"

bool FakeKeyboardMonitor::start() {
    ++startCalls;
    if (startResult) m_running = true;
    return startResult;
}

void FakeKeyboardMonitor::stop() {
    ++stopCalls;
    m_running = false;
}

bool FakeKeyboardMonitor::deliver(Callback AbstractKeyboardMonitor::*callback) {
    if (!m_running) return false;
    // The handler is looked up when the call runs, as a real listener reads it on delivery.
    post([this, callback] {
        if (const Callback& handler = this->*callback) handler();
    });
    return true;
}

bool FakeKeyboardMonitor::pressPushToTalk() { return deliver(&AbstractKeyboardMonitor::onPushToTalkDown); }
bool FakeKeyboardMonitor::releasePushToTalk() { return deliver(&AbstractKeyboardMonitor::onPushToTalkUp); }
bool FakeKeyboardMonitor::pressLock() { return deliver(&AbstractKeyboardMonitor::onLock); }
bool FakeKeyboardMonitor::pressPasteLastTranscript() {
    return deliver(&AbstractKeyboardMonitor::onPasteLastTranscript);
}
bool FakeKeyboardMonitor::pressCancel() { return deliver(&AbstractKeyboardMonitor::onDismiss); }

bool FakeKeyboardMonitor::typeKey(const KeyEvent& event) {
    if (!m_running) return false;
    post([this, event] {
        if (onKeyDown) onKeyDown(event);
    });
    return true;
}

void FakeKeyboardMonitor::hotkeyConfigurationChanged() {
    ++configurationChanges;
    // As a key source, the desktop's session is made again only for bindings that changed.
    if (m_desktopKeys && hotkeyBindings() != m_reportedBindings) reportDesktopKeys();
}

void FakeKeyboardMonitor::bindThroughDesktop(const QMap<HotkeyAction, QString>& keys) {
    m_desktopKeys = keys;
    reportDesktopKeys();
}

void FakeKeyboardMonitor::desktopChangesKey(HotkeyAction action, const QString& key) {
    if (!m_desktopKeys) return;
    (*m_desktopKeys)[action] = key;
    reportDesktopKeys();
}

void FakeKeyboardMonitor::desktopStopsBinding() {
    m_desktopKeys.reset();
    post([this] {
        if (onDesktopShortcuts) onDesktopShortcuts({});
    });
}

void FakeKeyboardMonitor::reportDesktopKeys() {
    // What is reported is what the desktop holds, judged against the hotkeys offered now (a key
    // is "as set" only when it is the hotkey's own), in the words the portal's source uses.
    m_reportedBindings = hotkeyBindings();
    HotkeySourceChoice choice;
    choice.source = HotkeySource::portal;
    for (const HotkeyBinding& binding : KeyboardMonitor::effectiveBindings(hotkeyBindings())) {
        const QString key = m_desktopKeys->value(binding.action);
        const bool asSet = !key.isEmpty() && key == binding.hotkey.displayName();
        choice.shortcuts << DesktopShortcut{binding.action, key, asSet};
        if (key.isEmpty())
            choice.unbound << UnboundShortcut{binding.action, binding.hotkey.displayName(),
                                              ShortcutTrigger::preferredTrigger(binding.hotkey).has_value()};
        else if (binding.action == HotkeyAction::activate && !asSet)
            choice.reboundTrigger = key;
    }
    post([this, report = choice.desktopShortcuts()] {
        if (onDesktopShortcuts) onDesktopShortcuts(report);
    });
}
