#pragma once

#include "Models/Hotkey.h"

#include <QString>

#include <optional>

// The trigger a hotkey proposes to the desktop's shortcuts portal, written as the freedesktop
// shortcuts format has it: the modifiers CTRL, ALT, SHIFT and LOGO, then the key's keysym name,
// joined by "+" ("CTRL+LOGO+v", "ALT+space", "Alt_R").
namespace ShortcutTrigger {

// Nothing when the hotkey cannot be written that way (Fn, a key without a keysym) and for a
// typing key without a modifier (Escape, Space, a letter): the desktop takes a bound trigger away
// from every other program, where the X11 listener only hears it. The user then picks a trigger
// in the desktop's own dialog.
std::optional<QString> preferredTrigger(const Hotkey& hotkey);

// Whether the hotkey is made of modifiers only (Right Alt alone, Control with Left Shift): many
// desktops bind no such trigger (kglobalaccel on KDE Plasma refuses it).
bool isModifierOnly(const Hotkey& hotkey);

// Whether the desktop named by XDG_CURRENT_DESKTOP (a colon-separated list) is known to bind no
// modifier alone: KDE Plasma's kglobalaccel. There push-to-talk proposes the substitute at once,
// since kglobalaccel keeps the first trigger a shortcut was registered with; elsewhere a refusal is
// seen in the answer and the binding made again.
bool refusesModifierAlone(const QString& currentDesktop);

// What push-to-talk is bound to where the desktop will not take its modifier-only trigger: a
// combination with an ordinary key, held as the hotkey is, that no desktop reserves by default.
inline constexpr auto substituteTrigger = "CTRL+ALT+space";

// How the desktop's description of a bound trigger can be shown to the user; nothing when it is
// empty or names no key (KDE describes a trigger it failed to register with broken characters,
// "ៀ?" for Right Alt alone).
std::optional<QString> readableDescription(const QString& description);

// A trigger in the shortcuts format as the user reads it: "CTRL+ALT+space" is "Ctrl+Alt+Space".
QString readableTrigger(const QString& trigger);

}  // namespace ShortcutTrigger
