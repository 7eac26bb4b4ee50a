#include "Platform/Wayland/HotkeySourceChooser.h"

#include "Foundation/Logger.h"
#include "Platform/KeyboardMonitor.h"
#include "Platform/LogCategories.h"
#include "Platform/Wayland/ShortcutTrigger.h"

#include <QStringList>

#include <algorithm>

namespace {

std::optional<HotkeySourceGap> portalGap(PortalGlobalShortcuts::State state, bool pushToTalkBound) {
    using S = PortalGlobalShortcuts::State;
    switch (state) {
    case S::active: return pushToTalkBound ? std::nullopt : std::optional(HotkeySourceGap::pushToTalkNotBound);
    case S::missing: return HotkeySourceGap::noPortal;
    case S::refused: return HotkeySourceGap::portalRefused;
    case S::idle:
    case S::starting:
    case S::failed:
    case S::noAnswer:
    case S::badReply:
    case S::closed:
    case S::portalGone: return HotkeySourceGap::portalBroken;
    }
    return HotkeySourceGap::portalBroken;
}

QString actionName(HotkeyAction action) {
    switch (action) {
    case HotkeyAction::activate: return QStringLiteral("Push-to-talk");
    case HotkeyAction::lock: return QStringLiteral("Hands-free");
    case HotkeyAction::pasteLastTranscript: return QStringLiteral("Paste last transcript");
    case HotkeyAction::cancel: return QStringLiteral("Cancel");
    }
    return {};
}

constexpr auto kShortcutSettings = "the desktop's shortcut settings (KDE Plasma: System Settings, Shortcuts)";

// One sentence per unbound action: what it is bound to (nothing) and why.
QStringList unboundTexts(const QList<UnboundShortcut>& unbound) {
    QStringList texts;
    for (const UnboundShortcut& shortcut : unbound) {
        const QString named = QStringLiteral("%1 (%2)").arg(actionName(shortcut.action), shortcut.hotkey);
        texts << (shortcut.proposed
                      ? QStringLiteral("%1 is not bound: the desktop gave that key to another shortcut or "
                                       "refused it.")
                            .arg(named)
                      : QStringLiteral("%1 is not offered to the desktop (a shortcut takes its key from every "
                                       "program), so it does nothing here.")
                            .arg(named));
    }
    return texts;
}

QString gapsText(const QList<HotkeySourceGap>& gaps, HotkeySourceGap skipped) {
    QStringList texts;
    for (HotkeySourceGap gap : gaps)
        if (gap != skipped) texts << HotkeySourceChooser::gapText(gap);
    return texts.join(u' ');
}

}  // namespace

QString HotkeySourceChoice::notice() const {
    switch (source) {
    case HotkeySource::portal: {
        if (substituteTrigger.isEmpty() && reboundTrigger.isEmpty() && unbound.isEmpty()) return {};
        QStringList texts;
        if (!substituteTrigger.isEmpty())
            texts << QStringLiteral(
                         "This desktop takes no modifier key alone as a shortcut, so push-to-talk is bound to %1: "
                         "hold it to dictate.")
                         .arg(substituteTrigger);
        else if (!reboundTrigger.isEmpty())
            texts << QStringLiteral(
                         "Push-to-talk is bound to %1 in the desktop's shortcut settings: hold it to "
                         "dictate.")
                         .arg(reboundTrigger);
        texts << unboundTexts(unbound);
        const QString settings = QLatin1String(kShortcutSettings);
        if (unbound.isEmpty())
            texts << QStringLiteral("To use another key, change Vantrose's push-to-talk shortcut in %1.").arg(settings);
        else
            texts << QStringLiteral("Give %1 a key in %2%3.")
                         .arg(unbound.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"), settings,
                              substituteTrigger.isEmpty()
                                  ? QString()
                                  : QStringLiteral(", where push-to-talk's key can be changed too"));
        return texts.join(u' ');
    }
    case HotkeySource::evdev:
        if (!gaps.contains(HotkeySourceGap::portalLost)) return {};
        return QStringLiteral(
            "The desktop's global shortcuts went away and could not be bound again, so the hotkey is now "
            "heard from the keyboard devices. Vantrose binds them again when the desktop's portal is back.");
    case HotkeySource::x11:
        return QStringLiteral(
                   "The hotkey works only while an X11 (XWayland) window has the focus. To use it in "
                   "every window: ") +
               gapsText(gaps, HotkeySourceGap::noXDisplay);
    case HotkeySource::none:
        return QStringLiteral("Vantrose cannot hear the hotkey in this session. To hear it: ") +
               gapsText(gaps, HotkeySourceGap::noXDisplay);
    }
    return {};
}

QString HotkeySourceChoice::brief() const {
    const QString bound = substituteTrigger.isEmpty() ? reboundTrigger : substituteTrigger;
    if (source == HotkeySource::portal && !bound.isEmpty())
        return QStringLiteral("Push-to-talk is %1 here; change it in the desktop's shortcut settings").arg(bound);
    return {};
}

std::optional<QString> HotkeySourceChoice::pushToTalkTrigger() const {
    if (source == HotkeySource::none) return QString();
    if (source != HotkeySource::portal) return std::nullopt;
    if (std::any_of(unbound.cbegin(), unbound.cend(),
                    [](const UnboundShortcut& u) { return u.action == HotkeyAction::activate; }))
        return QString();
    if (!substituteTrigger.isEmpty()) return substituteTrigger;
    if (!reboundTrigger.isEmpty()) return reboundTrigger;
    return std::nullopt;
}

DesktopShortcuts HotkeySourceChoice::desktopShortcuts() const {
    if (source != HotkeySource::portal) return {};
    return {shortcuts, notice(), QLatin1String(kShortcutSettings)};
}

namespace HotkeySourceChooser {

QString gapText(HotkeySourceGap gap) {
    switch (gap) {
    case HotkeySourceGap::noPortal:
        return QStringLiteral(
            "use a desktop whose portal offers global shortcuts (KDE Plasma 5.27 or later, "
            "GNOME 48 or later, Hyprland), or");
    case HotkeySourceGap::portalRefused:
        return QStringLiteral(
            "allow Vantrose's shortcuts in the desktop's shortcut settings (they were declined), "
            "or");
    case HotkeySourceGap::portalBroken:
        return QStringLiteral(
            "the desktop's global shortcuts portal did not work (see the log); restart Vantrose "
            "to try it again, or");
    case HotkeySourceGap::portalLost:
        return QStringLiteral(
            "the desktop's global shortcuts went away and could not be bound again (see the log); "
            "Vantrose binds them again when the desktop's portal is back, or");
    case HotkeySourceGap::pushToTalkNotBound:
        return QStringLiteral("assign the push-to-talk shortcut in the desktop's shortcut settings, or");
    case HotkeySourceGap::keyboardsNotReadable:
        return QStringLiteral(
            "let your account read the keyboard devices: add it to the input group "
            "(sudo usermod -aG input $USER), then log out and in again.");
    case HotkeySourceGap::noKeyboardDevices:
        return QStringLiteral("connect a keyboard Vantrose can read (/dev/input has none).");
    case HotkeySourceGap::noXDisplay: return QStringLiteral("No X11 display (XWayland) is running either.");
    }
    return {};
}

HotkeySourceChoice decide(PortalGlobalShortcuts::State portalState, bool pushToTalkBound, const Session& session) {
    HotkeySourceChoice choice;
    const std::optional<HotkeySourceGap> portal = portalGap(portalState, pushToTalkBound);
    if (!portal) {
        choice.source = HotkeySource::portal;
        return choice;
    }
    choice.gaps << *portal;
    if (session.evdev.keyboards > 0) {
        choice.source = HotkeySource::evdev;
        return choice;
    }
    choice.gaps << (session.evdev.unreadable > 0 ? HotkeySourceGap::keyboardsNotReadable
                                                 : HotkeySourceGap::noKeyboardDevices);
    if (session.xDisplay) {
        choice.source = HotkeySource::x11;
        return choice;
    }
    choice.gaps << HotkeySourceGap::noXDisplay;
    return choice;
}

HotkeySourceChoice decideFor(const PortalGlobalShortcuts& portal, const QList<HotkeyBinding>& bindings,
                             const Session& session) {
    const bool wantsPushToTalk = std::any_of(bindings.cbegin(), bindings.cend(),
                                             [](const HotkeyBinding& b) { return b.action == HotkeyAction::activate; });
    const bool bound = !wantsPushToTalk || portal.isBound(HotkeyAction::activate);
    HotkeySourceChoice choice = decide(portal.state(), bound, session);
    if (choice.source != HotkeySource::portal) {
        choice.portalProblem = portal.problem();
        return choice;
    }
    return portalChoice(portal, bindings);
}

HotkeySourceChoice portalChoice(const PortalGlobalShortcuts& portal, const QList<HotkeyBinding>& bindings) {
    HotkeySourceChoice choice;
    choice.source = HotkeySource::portal;
    for (const PortalGlobalShortcuts::BoundShortcut& shortcut : portal.boundShortcuts()) {
        if (shortcut.action != HotkeyAction::activate || shortcut.trigger.isEmpty()) continue;
        // A stand-in proposed is the key only when the desktop took it: KDE keeps the key a user
        // gave push-to-talk in its settings whatever is proposed later.
        const bool taken =
            !shortcut.proposed.isEmpty() && ShortcutTrigger::sameTrigger(shortcut.proposed, shortcut.trigger);
        if (shortcut.substituted && taken)
            choice.substituteTrigger = shortcut.trigger;
        else if (!taken)
            choice.reboundTrigger = shortcut.trigger;
    }
    for (const HotkeyAction action : portal.unboundActions()) {
        const auto binding = std::find_if(bindings.cbegin(), bindings.cend(),
                                          [action](const HotkeyBinding& b) { return b.action == action; });
        if (binding == bindings.cend()) continue;
        choice.unbound << UnboundShortcut{action, binding->hotkey.displayName(),
                                          ShortcutTrigger::preferredTrigger(binding->hotkey).has_value()};
    }
    // Every action with a hotkey, in the settings' order: the key the desktop bound, or none.
    const QList<PortalGlobalShortcuts::BoundShortcut> bound = portal.boundShortcuts();
    for (const HotkeyBinding& binding : KeyboardMonitor::effectiveBindings(bindings)) {
        DesktopShortcut shortcut{binding.action, {}, false};
        const auto entry =
            std::find_if(bound.cbegin(), bound.cend(),
                         [&](const PortalGlobalShortcuts::BoundShortcut& b) { return b.action == binding.action; });
        if (entry != bound.cend() && !entry->trigger.isEmpty()) {
            shortcut.trigger = entry->trigger;
            // What was proposed for the hotkey as set (a modifier alone: its stand-in) is what the
            // desktop bound; a key it kept from an earlier proposal or the user's is the desktop's.
            shortcut.asSet =
                !entry->proposed.isEmpty() && ShortcutTrigger::sameTrigger(entry->proposed, entry->trigger);
        }
        choice.shortcuts << shortcut;
    }
    return choice;
}

QCoro::Task<HotkeySourceChoice> choose(PortalGlobalShortcuts& portal, QList<HotkeyBinding> bindings, Session session) {
    const QPointer<PortalGlobalShortcuts> guard(&portal);
    co_await portal.start(bindings);
    HotkeySourceChoice choice =
        guard ? decideFor(portal, bindings, session) : decide(PortalGlobalShortcuts::State::idle, false, session);
    if (guard && choice.source != HotkeySource::portal) portal.stop();
    QStringList gaps;
    for (HotkeySourceGap gap : std::as_const(choice.gaps)) gaps << rawValue(gap);
    VLOG_INFO(lcHotkeySource) << "Global hotkey from: " << rawValue(choice.source)
                              << (gaps.isEmpty() ? QString()
                                                 : " (passed over: " + gaps.join(QStringLiteral(", ")) + ")");
    co_return choice;
}

}  // namespace HotkeySourceChooser
