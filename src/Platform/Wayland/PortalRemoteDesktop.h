#pragma once

#include "Models/RawValue.h"
#include "Platform/Wayland/PortalSession.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>

class UserDefaults;

// The desktop portal's remote desktop (org.freedesktop.portal.RemoteDesktop), keyboard only: sends
// the paste chord into native Wayland windows. The session is asked to persist until revoked and
// its restore token is kept in the user defaults, handed back at the next start; front-ends that
// pass both on (after 1.16) then ask the user once, 1.16 asks at every start. A declined dialog is
// reported as declined, and may be asked again once in the program's run (shouldAskAgain()). A
// session the desktop closes, or that goes with a portal that restarts, is made again with a
// back-off, and whenever the portal appears on the bus again. A missing portal, a refusal, a broken or silent portal
// each end in a state with a message for the user (logged once), never a hang. Main thread only.
class PortalRemoteDesktop : public PortalSession {
    Q_OBJECT
public:
    enum class State {
        idle,        // not started, or stopped
        starting,    // making the session and asking for the keyboard
        ready,       // keys can be sent
        missing,     // no portal, or a portal without remote desktop
        refused,     // the user declined
        unanswered,  // the user left the dialog unanswered until its deadline
        noKeyboard,  // the session was started without the keyboard
        failed,      // the portal ended a request, answered with an error, or refused a key
        noAnswer,    // a call got no reply or no response in time
        badReply,    // a reply or response of the wrong shape
        closed,      // the desktop closed the session; it is being made again
        portalGone,  // the portal left the bus with the session; it is being made again
    };

    // How the log and the user are told that the dialog was declined.
    static constexpr auto declinedText = "Paste permission was declined";
    // How long a session closed while starting waits for the Response that says why.
    static constexpr std::chrono::milliseconds kResponseGrace{1000};
    // How long after its primer keys a new session counts as ready (see establish()).
    static constexpr std::chrono::milliseconds kPrimerSettle{250};
    // How long the consent waits for a window of the program to belong to, and how often it looks.
    static constexpr std::chrono::milliseconds kParentWait{1500};
    static constexpr std::chrono::milliseconds kParentPoll{50};

    // The user-defaults key of the restore token.
    static constexpr auto restoreTokenKey = "wayland_remote_desktop_restore_token";

    explicit PortalRemoteDesktop(UserDefaults& defaults, QObject* parent = nullptr);
    // Makes and starts the session, unless one is ready. Ends with the state reached.
    QCoro::Task<State> start();
    void stop();

    // One key by keysym (layout-independent) or by evdev key code; false when no session is ready
    // or the portal would not take it.
    QCoro::Task<bool> sendKeysym(uint32_t keysym, bool pressed);
    QCoro::Task<bool> sendKeycode(int evdevKeycode, bool pressed);
    // Presses the keysyms in order and releases them in reverse (Control_L then v: Ctrl+V); the
    // last one is released right behind its press, and once more after it. What was pressed is
    // released even when a later press fails.
    QCoro::Task<bool> sendChord(QList<uint32_t> keysyms);

    State state() const { return m_state; }
    // What went wrong, in a few words for the log; empty when nothing did.
    QString problem() const { return m_problem; }
    // What the user is told when the paste keys cannot be sent: why, and what to do. Empty while
    // keys can be sent (or nothing was tried).
    QString userMessage() const;
    // The user declined once in this run, or left the dialog unanswered: the next dictation may
    // ask again (a second refusal is final until the program starts again).
    bool shouldAskAgain() const;

Q_SIGNALS:
    void stateChanged(PortalRemoteDesktop::State state);
    // A session that went away could not be made again; nothing is asked for until the portal
    // next appears on the bus.
    void gaveUp();

protected:
    QCoro::Task<bool> establish(uint64_t generation) override;
    bool isReady() const override { return m_state == State::ready; }
    bool isStarting() const override { return m_state == State::starting; }
    void remaking() override { setState(State::starting); }
    void sessionLost(Loss loss, const QString& problem) override;
    void remakeGivenUp() override;
    bool answerStands() const override {
        return m_state == State::refused || m_state == State::noKeyboard || m_state == State::unanswered;
    }
    void sessionClosed() override;

private:
    QCoro::Task<State> open(uint64_t generation);
    QCoro::Task<bool> notify(const char* method, int value, bool pressed);
    void declined();
    State fail(const Portal::Reply& reply, const QString& step);
    void setState(State state, const QString& problem = {});

    UserDefaults& m_defaults;
    State m_state = State::idle;
    QString m_problem;
    int m_refusals = 0;  // declined dialogs in this run
};

template <>
struct RawValueTable<PortalRemoteDesktop::State> {
    using S = PortalRemoteDesktop::State;
    static constexpr std::pair<S, const char*> cases[] = {
        {S::idle, "idle"},
        {S::starting, "starting"},
        {S::ready, "ready"},
        {S::missing, "missing"},
        {S::refused, "refused"},
        {S::unanswered, "unanswered"},
        {S::noKeyboard, "noKeyboard"},
        {S::failed, "failed"},
        {S::noAnswer, "noAnswer"},
        {S::badReply, "badReply"},
        {S::closed, "closed"},
        {S::portalGone, "portalGone"},
    };
};
