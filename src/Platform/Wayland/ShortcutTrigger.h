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

// What push-to-talk may be bound to where the desktop will not take its modifier-only trigger,
// best first: combinations with an ordinary key, held as the hotkey is, that no desktop reserves
// by default (Ctrl and Alt together: Alt+Shift and Ctrl+Shift switch the layout on many setups).
inline constexpr const char* substituteTriggers[] = {"CTRL+ALT+space", "CTRL+ALT+Return", "CTRL+ALT+Insert",
                                                     "CTRL+ALT+Home"};

// The first of substituteTriggers that is none of `taken` (the other actions' triggers): a desktop
// gives a trigger to one shortcut only, so one proposed twice leaves an action unbound. Nothing
// when every one is taken.
std::optional<QString> substituteTrigger(const QStringList& taken);

// Whether two triggers name the same keys ("CTRL+ALT+space" and "ALT+CTRL+space"), in the
// shortcuts format or as a desktop describes them ("CTRL+LOGO+v" and "Meta+Ctrl+V").
bool sameTrigger(const QString& a, const QString& b);

// How the desktop's description of a bound trigger can be shown to the user; nothing when it is
// empty or names no key (KDE describes a trigger it failed to register with broken characters,
// "ៀ?" for Right Alt alone).
std::optional<QString> readableDescription(const QString& description);

// A trigger in the shortcuts format as the user reads it: "CTRL+ALT+space" is "Ctrl+Alt+Space".
QString readableTrigger(const QString& trigger);

}  // namespace ShortcutTrigger
