#include "Platform/Wayland/PortalRemoteDesktop.h"

#include "Foundation/Clock.h"
#include "Foundation/Logger.h"
#include "Foundation/UserDefaults.h"
#include "Platform/LogCategories.h"
#include "Platform/Wayland/PortalRequests.h"

#include <QDBusObjectPath>
#include <QTimer>

#include <QCoro/QCoroSignal>

namespace {

constexpr auto kInterface = "org.freedesktop.portal.RemoteDesktop";
constexpr uint kKeyboard = 1;  // the device type bit
constexpr uint kPersistUntilRevoked = 2;
constexpr uint32_t kShiftL = 0xffe1;

bool isFailure(PortalRemoteDesktop::State state) {
    using S = PortalRemoteDesktop::State;
    return state != S::idle && state != S::starting && state != S::ready;
}

}  // namespace

PortalRemoteDesktop::PortalRemoteDesktop(UserDefaults& defaults, QObject* parent)
    : PortalSession(parent),
      m_defaults(defaults) {}

QString PortalRemoteDesktop::userMessage() const {
    const QString kept = QStringLiteral(" The text is on the clipboard and in the history: press Ctrl+V to paste it.");
    switch (m_state) {
    case State::idle:
    case State::starting:
    case State::ready: return {};
    case State::missing:
        return QStringLiteral(
                   "This desktop offers no remote desktop portal, so Vantrose cannot type the paste keys "
                   "into Wayland windows.") +
               kept;
    case State::refused:
    case State::noKeyboard:
        return QString::fromLatin1(declinedText) +
               (shouldAskAgain()
                    ? QStringLiteral(", so Vantrose could not paste. It asks again at the next dictation.")
                    : QStringLiteral(", so Vantrose could not paste. To let it paste for you, restart it and "
                                     "allow keyboard control when it asks.")) +
               kept;
    case State::unanswered:
        return QStringLiteral(
                   "No answer came to the paste permission dialog, so Vantrose did not paste. It asks again at "
                   "the next dictation.") +
               kept;
    case State::closed:
        return QStringLiteral("The desktop ended Vantrose's keyboard control, so it could not paste.") + kept;
    case State::portalGone:
        return QStringLiteral(
                   "The desktop's portal is not running, so Vantrose could not paste; it asks for keyboard "
                   "control again when the portal is back.") +
               kept;
    case State::failed:
    case State::noAnswer:
    case State::badReply:
        return QStringLiteral("The desktop's remote desktop portal did not work (%1), so Vantrose could not paste.")
                   .arg(m_problem) +
               kept;
    }
    return {};
}

bool PortalRemoteDesktop::shouldAskAgain() const {
    return m_state == State::unanswered ||
           ((m_state == State::refused || m_state == State::noKeyboard) && m_refusals == 1);
}

QCoro::Task<PortalRemoteDesktop::State> PortalRemoteDesktop::start() {
    if (wanted() && (m_state == State::ready || m_state == State::starting)) {
        // One session at a time: a second caller waits for the first one's answer.
        const QPointer<PortalRemoteDesktop> self(this);
        const auto longest = deadlines().reply * 3 + deadlines().response * 2 + deadlines().consent;
        while (self && m_state == State::starting) co_await qCoro(this, &PortalRemoteDesktop::stateChanged, longest);
        co_return self ? m_state : State::idle;
    }
    const uint64_t generation = begin();
    setState(State::starting);
    co_return co_await open(generation);
}

void PortalRemoteDesktop::stop() {
    end();
    setState(State::idle);
}

QCoro::Task<bool> PortalRemoteDesktop::establish(uint64_t generation) {
    co_return co_await open(generation) == State::ready;
}

QCoro::Task<PortalRemoteDesktop::State> PortalRemoteDesktop::open(uint64_t generation) {
    const QPointer<PortalRemoteDesktop> self(this);
    const PortalRequests::Deadlines quick = quickDeadlines();
    const QString interface = QString::fromLatin1(kInterface);
    auto creating = createSession(interface, quick);
    const Portal::Reply created = co_await creating;
    if (!self) co_return State::idle;
    if (!isCurrent(generation)) co_return m_state;
    if (created.outcome != Portal::Outcome::success) co_return fail(created, QStringLiteral("CreateSession"));

    QVariantMap devices{{QStringLiteral("types"), kKeyboard}, {QStringLiteral("persist_mode"), kPersistUntilRevoked}};
    const QString storedToken = m_defaults.string(QString::fromLatin1(restoreTokenKey));
    if (!storedToken.isEmpty()) devices.insert(QStringLiteral("restore_token"), storedToken);
    const QVariantList sessionArgument{QVariant::fromValue(QDBusObjectPath(session()))};
    auto selecting = requests().request(interface, QStringLiteral("SelectDevices"), sessionArgument, devices, quick);
    const Portal::Reply selected = co_await selecting;
    if (!self) co_return State::idle;
    if (!isCurrent(generation)) co_return m_state;
    if (selected.outcome != Portal::Outcome::success) {
        forgetSession(true);
        co_return fail(selected, QStringLiteral("SelectDevices"));
    }

    // At start-up the session is asked for before the program's first window shows: the dialog
    // would belong to no window, and on mutter it can open under the one that shows right after.
    QString parent = Portal::parentWindow();
    for (auto waited = std::chrono::milliseconds(0); parent.isEmpty() && waited < kParentWait; waited += kParentPoll) {
        co_await Clock::current().sleep(kParentPoll);
        if (!self) co_return State::idle;
        if (!isCurrent(generation)) co_return m_state;
        parent = Portal::parentWindow();
    }
    const QVariantList startArguments{QVariant::fromValue(QDBusObjectPath(session())), parent};
    auto starting = requests().request(interface, QStringLiteral("Start"), startArguments, {},
                                       {deadlines().reply, deadlines().consent});
    const Portal::Reply started = co_await starting;
    if (!self) co_return State::idle;
    if (!isCurrent(generation)) co_return m_state;
    // A restore token serves once: whatever happened, the one handed in is spent.
    const QVariant token = started.results.value(QStringLiteral("restore_token"));
    if (started.outcome == Portal::Outcome::success && token.metaType() == QMetaType::fromType<QString>() &&
        !token.toString().isEmpty())
        m_defaults.setValue(QString::fromLatin1(restoreTokenKey), token.toString());
    else if (!storedToken.isEmpty())
        m_defaults.remove(QString::fromLatin1(restoreTokenKey));
    if (started.outcome != Portal::Outcome::success) {
        forgetSession(true);
        if (started.outcome == Portal::Outcome::refused) declined();
        // Nobody answered the dialog (the request and its dialog are closed by now): that is no
        // broken portal, and the next paste asks again.
        if (started.outcome == Portal::Outcome::noAnswer) {
            setState(State::unanswered, QStringLiteral("Start: ") + started.detail);
            co_return m_state;
        }
        co_return fail(started, QStringLiteral("Start"));
    }
    const QVariant granted = started.results.value(QStringLiteral("devices"));
    if (granted.isValid() && granted.metaType() != QMetaType::fromType<uint>()) {
        forgetSession(true);
        co_return fail({Portal::Outcome::badReply, {}, QStringLiteral("its response holds no device mask")},
                       QStringLiteral("Start"));
    }
    // A portal that does not say which devices it granted gave what was asked for: the keyboard.
    if (granted.isValid() && !(granted.toUInt() & kKeyboard)) {
        forgetSession(true);
        declined();
        setState(State::noKeyboard, QStringLiteral("Start: the keyboard was not granted"));
        co_return m_state;
    }
    // mutter's XWayland loses the first key of a seat that had no keyboard before this session's
    // (a headless or remote one) when it goes to the window focused since then: a Shift press and
    // release goes first, so the first paste after the consent lands. Keys sent right behind it are
    // still lost about one time in five, so the session counts as ready once the primer has had
    // time to reach the window. Harmless anywhere; a portal that refuses it refuses the paste keys
    // too, which then says so.
    bool primed = true;
    for (const uint pressed : {1U, 0U}) {
        const QVariantList primer{QVariant::fromValue(QDBusObjectPath(session())), QVariantMap(), int(kShiftL),
                                  pressed};
        auto priming = requests().call(interface, QStringLiteral("NotifyKeyboardKeysym"), primer, deadlines().reply);
        const Portal::Reply reply = co_await priming;
        if (!self) co_return State::idle;
        if (!isCurrent(generation)) co_return m_state;
        primed = primed && reply.outcome == Portal::Outcome::success;
        if (!primed) break;
    }
    if (primed) {
        co_await Clock::current().sleep(kPrimerSettle);
        if (!self) co_return State::idle;
        if (!isCurrent(generation)) co_return m_state;
    }
    setState(State::ready);
    co_return m_state;
}

void PortalRemoteDesktop::declined() {
    ++m_refusals;
    VLOG_WARNING(lcRemoteDesktop) << declinedText
                                  << (m_refusals == 1 ? " (asked again at the next dictation)"
                                                      : " again (not asked again until Vantrose restarts)");
}

QCoro::Task<bool> PortalRemoteDesktop::notify(const char* method, int value, bool pressed) {
    if (m_state != State::ready) co_return false;
    const QPointer<PortalRemoteDesktop> self(this);
    const uint64_t generation = this->generation();
    const QVariantList arguments{QVariant::fromValue(QDBusObjectPath(session())), QVariantMap(), value,
                                 uint(pressed ? 1 : 0)};
    auto calling =
        requests().call(QString::fromLatin1(kInterface), QString::fromLatin1(method), arguments, deadlines().reply);
    const Portal::Reply reply = co_await calling;
    if (!self || !isCurrent(generation)) co_return false;
    if (reply.outcome == Portal::Outcome::success) co_return true;
    forgetSession(true);
    fail(reply, QString::fromLatin1(method));
    co_return false;
}

QCoro::Task<bool> PortalRemoteDesktop::sendKeysym(uint32_t keysym, bool pressed) {
    return notify("NotifyKeyboardKeysym", int(keysym), pressed);
}

QCoro::Task<bool> PortalRemoteDesktop::sendKeycode(int evdevKeycode, bool pressed) {
    return notify("NotifyKeyboardKeycode", evdevKeycode, pressed);
}

QCoro::Task<bool> PortalRemoteDesktop::sendChord(QList<uint32_t> keysyms) {
    if (keysyms.isEmpty()) co_return true;
    const QPointer<PortalRemoteDesktop> self(this);
    const uint32_t key = keysyms.takeLast();
    // The modifiers go one answered call at a time: the front-end serves each call in a thread of
    // its own, so calls in flight can reach the desktop in either order.
    QList<uint32_t> pressed;
    bool ok = true;
    for (const uint32_t modifier : std::as_const(keysyms)) {
        ok = co_await sendKeysym(modifier, true);
        if (!self) co_return false;
        if (!ok) break;
        pressed.prepend(modifier);
    }
    if (ok) {
        // The key itself is pressed and released in one go: waiting for the press's answer would
        // hold it down for a round trip, and a desktop slower than its repeat delay then repeats
        // the chord (the text pasted over and over). A release that overtook its press is ignored
        // by the desktop and would leave the key down, so once the press is answered the key is
        // released again; where the first release came second, the desktop ignores this one.
        auto pressing = sendKeysym(key, true);
        auto releasing = sendKeysym(key, false);
        ok = co_await pressing;
        if (!self) co_return false;
        if (ok) {
            const bool releasedAgain = co_await sendKeysym(key, false);
            if (!self) co_return false;
            ok = releasedAgain;
        }
        const bool released = co_await releasing;
        if (!self) co_return false;
        ok = ok && released;
    }
    for (const uint32_t modifier : std::as_const(pressed)) {
        const bool released = co_await sendKeysym(modifier, false);
        if (!self) co_return false;
        ok = ok && released;
    }
    co_return ok;
}

PortalRemoteDesktop::State PortalRemoteDesktop::fail(const Portal::Reply& reply, const QString& step) {
    if (reply.outcome == Portal::Outcome::missing && remakingLost())
        setState(State::portalGone, QStringLiteral("the portal is not on the session bus; asking for keyboard "
                                                   "control again when it is back"));
    else if (const std::optional<State> state = Portal::failureState<State>(reply.outcome))
        setState(*state, step + QStringLiteral(": ") + reply.detail);
    return m_state;
}

void PortalRemoteDesktop::sessionClosed() {
    if (m_state != State::starting) {
        PortalSession::sessionClosed();
        return;
    }
    // A declined dialog: the front-end sends the Response and closes the session right after,
    // and the Closed signal can be handled before the Response's waiter resumes. The Response
    // tells; a session closed without one counts as closed after a short wait.
    forgetSession(false);
    QTimer::singleShot(kResponseGrace, this, [this, generation = generation()] {
        if (!isCurrent(generation) || m_state != State::starting) return;
        outdate();
        requests().abortAll();
        setState(State::closed, QStringLiteral("the desktop closed the remote desktop session while starting it"));
    });
}

void PortalRemoteDesktop::sessionLost(Loss loss, const QString& problem) {
    if (loss == Loss::closed)
        setState(State::closed, problem + QStringLiteral("; asking for keyboard control again"));
    else
        setState(State::portalGone, problem + QStringLiteral("; asking for keyboard control again when it is back"));
}

void PortalRemoteDesktop::remakeGivenUp() {
    VLOG_WARNING(lcRemoteDesktop) << "Keyboard control through the desktop portal: given up after the last attempt ("
                                  << rawValue(m_state) << ": " << m_problem
                                  << "); asked for again when the portal next appears on the bus";
    Q_EMIT gaveUp();
}

void PortalRemoteDesktop::setState(State state, const QString& problem) {
    if (state == m_state && problem == m_problem) return;
    m_state = state;
    m_problem = problem;
    if (state == State::ready)
        VLOG_INFO(lcRemoteDesktop) << "Keyboard control through the desktop portal is ready";
    else if (isFailure(state))
        VLOG_WARNING(lcRemoteDesktop) << "Keyboard control through the desktop portal: " << rawValue(state) << " ("
                                      << problem << ")";
    Q_EMIT stateChanged(state);
}
