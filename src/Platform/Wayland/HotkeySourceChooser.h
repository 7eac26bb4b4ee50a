#pragma once

#include "Core/Input/DesktopShortcuts.h"
#include "Models/Hotkey.h"
#include "Models/RawValue.h"
#include "Platform/Linux/EvdevKeyReader.h"
#include "Platform/Wayland/PortalGlobalShortcuts.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// Where the global hotkey is heard from in a Wayland session, best first.
enum class HotkeySource {
    portal,  // the desktop portal's global shortcuts
    evdev,   // the keyboard devices, read directly
    x11,     // the X11 listener through XWayland: only while an X11 window has the focus
    none,
};

template <>
struct RawValueTable<HotkeySource> {
    static constexpr std::pair<HotkeySource, const char*> cases[] = {
        {HotkeySource::portal, "portal"},
        {HotkeySource::evdev, "evdev"},
        {HotkeySource::x11, "x11"},
        {HotkeySource::none, "none"},
    };
};

// Why a better source was passed over.
enum class HotkeySourceGap {
    noPortal,              // no portal, or one without global shortcuts
    portalRefused,         // the user declined the shortcuts
    portalBroken,          // the portal failed, answered nonsense or nothing
    portalLost,            // the portal's session went away and could not be made again
    pushToTalkNotBound,    // the portal bound the shortcuts but not push-to-talk
    keyboardsNotReadable,  // keyboard devices exist but the user may not read them
    noKeyboardDevices,     // no keyboard device at all
    noXDisplay,            // no XWayland display either
};

template <>
struct RawValueTable<HotkeySourceGap> {
    static constexpr std::pair<HotkeySourceGap, const char*> cases[] = {
        {HotkeySourceGap::noPortal, "noPortal"},
        {HotkeySourceGap::portalRefused, "portalRefused"},
        {HotkeySourceGap::portalBroken, "portalBroken"},
        {HotkeySourceGap::portalLost, "portalLost"},
        {HotkeySourceGap::pushToTalkNotBound, "pushToTalkNotBound"},
        {HotkeySourceGap::keyboardsNotReadable, "keyboardsNotReadable"},
        {HotkeySourceGap::noKeyboardDevices, "noKeyboardDevices"},
        {HotkeySourceGap::noXDisplay, "noXDisplay"},
    };
};

// An action whose shortcut the portal bound to nothing.
struct UnboundShortcut {
    HotkeyAction action = HotkeyAction::lock;
    QString hotkey;         // the user's binding, as the user reads it
    bool proposed = false;  // offered to the desktop as the trigger (a bare typing key is not)
    friend bool operator==(const UnboundShortcut&, const UnboundShortcut&) = default;
};

struct HotkeySourceChoice {
    HotkeySource source = HotkeySource::none;
    QList<HotkeySourceGap> gaps;  // why each better source was passed over, best first
    QString portalProblem;        // the portal client's own words, when it failed
    // What the desktop bound push-to-talk to, as the user reads it, when that is not the hotkey
    // itself (the desktop takes no modifier alone); empty otherwise.
    QString substituteTrigger;
    // What push-to-talk is bound to when the user gave it another key in the desktop's settings
    // (and it is no substitute); empty otherwise.
    QString reboundTrigger;
    // With the portal as the source: the actions it bound to nothing, which nothing else hears.
    QList<UnboundShortcut> unbound;
    // With the portal as the source: what it bound each action to (nothing included).
    QList<DesktopShortcut> shortcuts;

    // Where the hotkey comes from when that is not everywhere, what is missing and how to get it:
    // a short text for the hub, the onboarding and the README; or, with the portal, which trigger
    // push-to-talk is bound to when the desktop took another, and which actions are unbound and
    // where to bind them. Empty when every hotkey works in every window as set.
    QString notice() const;
    // The bound substitute or other key in one short line (the onboarding's row); empty without one.
    QString brief() const;
    // What push-to-talk is bound to when that is not the hotkey as set: the substitute or the key
    // the user chose in the desktop's settings, or an empty text when nothing hears it; nothing
    // otherwise.
    std::optional<QString> pushToTalkTrigger() const;
    // What the desktop bound each action to, with the notice and where to change them, when the
    // portal is the source (the desktop binds the keys); nothing otherwise.
    DesktopShortcuts desktopShortcuts() const;
};

// Picks the hotkey source of a Wayland session: the portal's global shortcuts when the desktop
// offers them and binds push-to-talk; else the keyboard devices when one is readable; else the
// X11 listener through XWayland.
namespace HotkeySourceChooser {

struct Session {
    EvdevAvailability evdev;
    bool xDisplay = false;  // an X11 display (XWayland) is reachable
};

// Binds `bindings` through `portal` and decides; a portal that is not chosen is stopped, so its
// shortcuts do not fire beside the source that is. The choice is logged.
QCoro::Task<HotkeySourceChoice> choose(PortalGlobalShortcuts& portal, QList<HotkeyBinding> bindings, Session session);

// The decision from what `portal` reached once it has answered (the choice's substitute trigger
// included); the portal is left as it is.
HotkeySourceChoice decideFor(const PortalGlobalShortcuts& portal, const QList<HotkeyBinding>& bindings,
                             const Session& session);

// The portal as the source, with what it binds now: the substitute or other key push-to-talk is
// bound to and the actions bound to nothing (push-to-talk among them, when the user took its key
// away in the desktop's settings).
HotkeySourceChoice portalChoice(const PortalGlobalShortcuts& portal, const QList<HotkeyBinding>& bindings);

// The decision once the portal has answered. `pushToTalkBound`: the portal bound the activate
// shortcut, or the bindings have none.
HotkeySourceChoice decide(PortalGlobalShortcuts::State portalState, bool pushToTalkBound, const Session& session);

// What the gap means for the user and how to close it.
QString gapText(HotkeySourceGap gap);

}  // namespace HotkeySourceChooser
