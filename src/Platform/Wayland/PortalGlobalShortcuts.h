#pragma once

#include "Models/Hotkey.h"
#include "Platform/Wayland/PortalSession.h"

#include <QList>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>

class QDBusMessage;
struct PortalShortcut;

// The kept session name, shared by the shortcut clients of one back-end: the first live client
// takes it, one made while it lives takes a fresh name. It knows the names of the sessions bound
// now, whose desktop components are in use. Main thread only.
class ShortcutSessionName {
public:
    // The kept name, or empty when a live client holds it.
    QString claim();
    void release() { m_inUse = false; }

    void bound(const QString& session) { m_bound.insert(session); }
    void unbound(const QString& session) { m_bound.remove(session); }
    bool isBound(const QString& session) const { return m_bound.contains(session); }

private:
    bool m_inUse = false;
    QSet<QString> m_bound;
};

// The desktop portal's global shortcuts (org.freedesktop.portal.GlobalShortcuts): one session for
// the program's life with one shortcut per hotkey action ("activate", "lock",
// "paste_last_transcript", "cancel"), the user's binding proposed as each one's trigger. The
// shortcuts go with the session as well as with the binding (some desktops register only those),
// and what each answer lists counts. Where the desktop will not take a modifier alone as
// push-to-talk's trigger, it is bound to a combination it takes that no other action proposes, and
// says so. What each action is bound to is read from the desktop's answer, not from what was
// proposed: a shortcut it describes as no key is unbound. The desktop reports
// a shortcut going active and inactive, which is press and release. A portal that is missing,
// refuses, answers nonsense or nothing at all ends in a state that says so (logged once), never in
// a hang; when the portal restarts or the desktop closes the session, the session is made again
// with a back-off, and after the last attempt the client gives up and says so, until the portal
// next appears on the bus. Main thread only.
class PortalGlobalShortcuts : public PortalSession {
    Q_OBJECT
public:
    enum class State {
        idle,        // not started, or stopped
        starting,    // making the session and binding the shortcuts
        active,      // the shortcuts are bound; Activated and Deactivated arrive
        missing,     // no portal, or a portal without global shortcuts
        refused,     // the user declined
        failed,      // the portal ended a request or answered with an error
        noAnswer,    // a call got no reply or no response in time
        badReply,    // a reply or response of the wrong shape
        closed,      // the desktop closed the session; it is being made again
        portalGone,  // the portal left the bus; the session is made again when it returns
    };

    struct BoundShortcut {
        HotkeyAction action = HotkeyAction::activate;
        // How it is triggered, as the user reads it: the desktop's description, else the trigger
        // proposed; empty when neither says.
        QString trigger;
        QString proposed;          // the trigger proposed, in the shortcuts format; empty for none
        bool substituted = false;  // proposed in place of the hotkey, which the desktop would not take
    };

    // The session's object name: the same in every run, so a desktop that files the shortcuts
    // under it (KDE Plasma) keeps the user's changes to them. A portal that will not make a
    // session under it gets a fresh name; the next session tries this one again.
    static constexpr auto sessionToken = "vantrose";

    // `currentDesktop`: the session's desktop (XDG_CURRENT_DESKTOP), which tells whether it binds a
    // modifier alone. `sessionName`: the kept name shared with the back-end's other clients; none:
    // this client's own.
    explicit PortalGlobalShortcuts(const QString& currentDesktop, std::shared_ptr<ShortcutSessionName> sessionName = {},
                                   QObject* parent = nullptr);
    ~PortalGlobalShortcuts() override;
    // Makes the session and binds a shortcut for each action that has a binding (the first
    // binding of an action counts). Ends with the state reached: active or why not. Starting
    // again replaces the session (the desktop binds a session's shortcuts once only).
    QCoro::Task<State> start(QList<HotkeyBinding> bindings);
    // Closes the session.
    void stop();

    State state() const { return m_state; }
    // What went wrong, in a few words for the log and the user; empty when nothing did.
    QString problem() const { return m_problem; }
    // The shortcuts the desktop bound; a subset of those asked for.
    QList<BoundShortcut> boundShortcuts() const { return m_bound; }
    bool isBound(HotkeyAction action) const;
    // Whether the desktop's own shortcut service (kglobalaccel) confirmed what is bound, beyond
    // the portal's word.
    bool checkedByDesktop() const { return m_checked; }
    // The actions asked for that the desktop bound to nothing, while active: their shortcuts are
    // registered, so the user can give them a trigger in the desktop's settings.
    QList<HotkeyAction> unboundActions() const;

Q_SIGNALS:
    void stateChanged(PortalGlobalShortcuts::State state);
    void activated(HotkeyAction action);
    void deactivated(HotkeyAction action);
    // A session whose shortcuts were bound ended (stopped, or `lost`: closed by the desktop, the
    // portal left, and made again with the back-off): a shortcut active then gets no Deactivated
    // from it.
    void sessionEnded(bool lost);
    // The desktop changed what the shortcuts are bound to (its settings, ShortcutsChanged):
    // boundShortcuts() says what now.
    void shortcutsChanged();
    // A session that went away could not be made again; nothing is bound until the portal next
    // appears on the bus (stateChanged then says active) or the next start.
    void gaveUp();

protected:
    QCoro::Task<bool> establish(uint64_t generation) override;
    bool isReady() const override { return m_state == State::active; }
    bool isStarting() const override { return m_state == State::starting; }
    void remaking() override;
    void sessionLost(Loss loss, const QString& problem) override;
    void remakeGivenUp() override;

private Q_SLOTS:
    void onActivated(const QDBusMessage& message);
    void onDeactivated(const QDBusMessage& message);
    void onShortcutsChanged(const QDBusMessage& message);

private:
    // `retry`: the desktop did not take push-to-talk's modifier alone in the first attempt; the
    // combination is proposed in a session of a fresh name (the desktop may keep what it was
    // first given under the old one).
    QCoro::Task<State> bind(uint64_t generation, bool retry = false);
    // What the desktop's answer binds, of the shortcuts `wanted`: its descriptions, or the
    // triggers proposed where it gives none.
    void takeBound(const QList<PortalShortcut>& granted, const QList<PortalShortcut>& wanted);
    // Where kglobalaccel is there, what it has active for the session's component replaces the
    // portal's word. While `binding`, false for a session under a fresh name whose keys the kept
    // name's component still holds (nothing of it would fire); its component is removed.
    QCoro::Task<bool> checkWithDesktop(uint64_t generation, bool binding);
    // Removes the components that earlier sessions under fresh names left in kglobalaccel.
    void forgetOldComponents();
    QCoro::Task<> followChange(QList<PortalShortcut> changed, uint64_t generation);
    void logBound() const;
    std::optional<HotkeyAction> shortcutOf(const QDBusMessage& message, const char* signal);
    // Forgets the session; closes it at the portal when `closeAtPortal`. Reports the end of a bound
    // one (`lost`: it went away while wanted).
    void endSession(bool closeAtPortal, bool lost = false);
    State fail(const Portal::Reply& reply, const QString& step);
    void setState(State state, const QString& problem = {});
    void logGarbageOnce(const QString& what);

    std::shared_ptr<ShortcutSessionName> m_sessionName;
    QList<HotkeyBinding> m_bindings;
    bool m_refusesModifierAlone;  // the session's desktop is known to bind no modifier alone
    bool m_mayBeKde;              // KDE's shortcut service, if on the bus, holds this desktop's shortcuts
    State m_state = State::idle;
    QString m_problem;
    QList<BoundShortcut> m_bound;
    bool m_substituted = false;  // push-to-talk's modifier alone was proposed as a combination
    bool m_checked = false;      // kglobalaccel confirmed m_bound
    QSet<QString> m_loggedGarbage;
};

template <>
struct RawValueTable<PortalGlobalShortcuts::State> {
    using S = PortalGlobalShortcuts::State;
    static constexpr std::pair<S, const char*> cases[] = {
        {S::idle, "idle"},       {S::starting, "starting"},     {S::active, "active"},     {S::missing, "missing"},
        {S::refused, "refused"}, {S::failed, "failed"},         {S::noAnswer, "noAnswer"}, {S::badReply, "badReply"},
        {S::closed, "closed"},   {S::portalGone, "portalGone"},
    };
};
