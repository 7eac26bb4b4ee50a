#pragma once

#include "Models/Hotkey.h"

#include <QList>
#include <QString>

#include <optional>

// What the desktop bound each hotkey action to, on a session where the desktop binds the keys
// (the portal's global shortcuts): there the hotkeys in the settings are only proposed, and the
// desktop keeps the key it bound until the user changes it in the desktop's own settings.
struct DesktopShortcut {
    HotkeyAction action = HotkeyAction::activate;
    QString trigger;     // as the user reads it ("Ctrl+Alt+Return"); empty: bound to nothing
    bool asSet = false;  // the trigger is the one proposed for the hotkey as set (or its stand-in)
    friend bool operator==(const DesktopShortcut&, const DesktopShortcut&) = default;
};

struct DesktopShortcuts {
    // One entry per action that has a hotkey; empty where the program hears the keys itself.
    QList<DesktopShortcut> shortcuts;
    // What is not as set and where to change it, in the hub's words; empty when all is as set.
    QString notice;
    // Where the user changes the desktop's keys ("the desktop's shortcut settings (…)").
    QString settingsPlace;

    bool desktopBinds() const { return !shortcuts.isEmpty(); }
    std::optional<DesktopShortcut> find(HotkeyAction action) const {
        for (const DesktopShortcut& shortcut : shortcuts)
            if (shortcut.action == action) return shortcut;
        return std::nullopt;
    }
    friend bool operator==(const DesktopShortcuts&, const DesktopShortcuts&) = default;
};
