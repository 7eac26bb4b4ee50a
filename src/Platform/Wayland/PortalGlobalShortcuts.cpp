#include "Platform/Wayland/PortalGlobalShortcuts.h"

#include "Foundation/Logger.h"
#include "Platform/KeyboardMonitor.h"
#include "Platform/LogCategories.h"
#include "Platform/Wayland/KdeGlobalAccel.h"
#include "Platform/Wayland/PortalRequests.h"
#include "Platform/Wayland/ShortcutTrigger.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QStringList>

#include <algorithm>

// One element of the shortcut lists the portal takes and gives: an id and its properties (a(sa{sv})).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(PortalShortcut)

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

namespace {

constexpr auto kInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr auto kShortcutList = "a(sa{sv})";

QString description(HotkeyAction action) {
    switch (action) {
    case HotkeyAction::activate: return QStringLiteral("Dictate while held (push-to-talk)");
    case HotkeyAction::lock: return QStringLiteral("Start or stop hands-free dictation");
    case HotkeyAction::pasteLastTranscript: return QStringLiteral("Paste the last transcript");
    case HotkeyAction::cancel: return QStringLiteral("Cancel the dictation");
    }
    return {};
}

// What push-to-talk on a modifier alone proposes in its place: a combination no other action
// proposes.
std::optional<QString> substituteFor(const QList<HotkeyBinding>& bindings) {
    QStringList taken;
    for (const HotkeyBinding& binding : bindings)
        if (binding.action != HotkeyAction::activate)
            if (const std::optional<QString> trigger = ShortcutTrigger::preferredTrigger(binding.hotkey))
                taken << *trigger;
    return ShortcutTrigger::substituteTrigger(taken);
}

// With `substitute`, push-to-talk on a modifier alone proposes the combination in its place. A
// trigger is proposed once: the desktop gives it to one shortcut only.
QList<PortalShortcut> shortcutsFor(const QList<HotkeyBinding>& bindings, bool substitute) {
    QList<PortalShortcut> shortcuts;
    QStringList proposed;
    for (const HotkeyBinding& binding : bindings) {
        PortalShortcut shortcut{rawValue(binding.action),
                                {{QStringLiteral("description"), description(binding.action)}}};
        std::optional<QString> trigger = ShortcutTrigger::preferredTrigger(binding.hotkey);
        if (substitute && binding.action == HotkeyAction::activate && ShortcutTrigger::isModifierOnly(binding.hotkey))
            trigger = substituteFor(bindings);
        if (trigger && std::any_of(proposed.cbegin(), proposed.cend(),
                                   [&](const QString& p) { return ShortcutTrigger::sameTrigger(p, *trigger); }))
            trigger.reset();
        if (trigger) {
            shortcut.properties.insert(QStringLiteral("preferred_trigger"), *trigger);
            proposed << *trigger;
        }
        shortcuts << shortcut;
    }
    return shortcuts;
}

// Whether push-to-talk proposes a modifier alone, which some desktops will not bind.
bool proposesModifierAlone(const QList<HotkeyBinding>& bindings) {
    return std::any_of(bindings.cbegin(), bindings.cend(), [](const HotkeyBinding& b) {
        return b.action == HotkeyAction::activate && ShortcutTrigger::isModifierOnly(b.hotkey) &&
               ShortcutTrigger::preferredTrigger(b.hotkey).has_value();
    });
}

// The "shortcuts" of BindShortcuts' response; nothing when it is not a shortcut list.
std::optional<QList<PortalShortcut>> shortcutList(const QVariant& value) {
    if (value.metaType() != QMetaType::fromType<QDBusArgument>()) return std::nullopt;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String(kShortcutList)) return std::nullopt;
    QList<PortalShortcut> shortcuts;
    argument >> shortcuts;
    return shortcuts;
}

// The shared session name, or one of the client's own when it was given none.
ShortcutSessionName& ensured(std::shared_ptr<ShortcutSessionName>& name) {
    if (!name) name = std::make_shared<ShortcutSessionName>();
    return *name;
}

bool isFailure(PortalGlobalShortcuts::State state) {
    using S = PortalGlobalShortcuts::State;
    return state != S::idle && state != S::starting && state != S::active;
}

}  // namespace

QString ShortcutSessionName::claim() {
    if (m_inUse) return {};
    m_inUse = true;
    return QString::fromLatin1(PortalGlobalShortcuts::sessionToken);
}

PortalGlobalShortcuts::~PortalGlobalShortcuts() {
    m_sessionName->unbound(sessionName());
    if (!token().isEmpty()) m_sessionName->release();
}

PortalGlobalShortcuts::PortalGlobalShortcuts(const QString& currentDesktop,
                                             std::shared_ptr<ShortcutSessionName> sessionName, QObject* parent)
    : PortalSession(parent, ensured(sessionName).claim()),
      m_sessionName(std::move(sessionName)),
      m_refusesModifierAlone(ShortcutTrigger::refusesModifierAlone(currentDesktop)),
      m_mayBeKde(KdeGlobalAccel::mayBeKde(currentDesktop)) {
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        return true;
    }();
    (void)registered;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QString::fromLatin1(Portal::service), path = QString::fromLatin1(Portal::path);
    bus.connect(service, path, QString::fromLatin1(kInterface), QStringLiteral("Activated"), this,
                SLOT(onActivated(QDBusMessage)));
    bus.connect(service, path, QString::fromLatin1(kInterface), QStringLiteral("Deactivated"), this,
                SLOT(onDeactivated(QDBusMessage)));
    bus.connect(service, path, QString::fromLatin1(kInterface), QStringLiteral("ShortcutsChanged"), this,
                SLOT(onShortcutsChanged(QDBusMessage)));
}

bool PortalGlobalShortcuts::isBound(HotkeyAction action) const {
    return std::any_of(m_bound.cbegin(), m_bound.cend(),
                       [action](const BoundShortcut& b) { return b.action == action; });
}

QList<HotkeyAction> PortalGlobalShortcuts::unboundActions() const {
    QList<HotkeyAction> unbound;
    if (m_state != State::active) return unbound;
    for (const HotkeyBinding& binding : m_bindings)
        if (!isBound(binding.action) && !unbound.contains(binding.action)) unbound << binding.action;
    return unbound;
}

QCoro::Task<PortalGlobalShortcuts::State> PortalGlobalShortcuts::start(QList<HotkeyBinding> bindings) {
    endSession(true);
    const uint64_t generation = begin();
    m_bindings = KeyboardMonitor::effectiveBindings(bindings);
    setState(State::starting);
    return bind(generation);
}

void PortalGlobalShortcuts::stop() {
    endSession(true);
    end();
    setState(State::idle);
}

QCoro::Task<bool> PortalGlobalShortcuts::establish(uint64_t generation) {
    co_return co_await bind(generation) == State::active;
}

QCoro::Task<PortalGlobalShortcuts::State> PortalGlobalShortcuts::bind(uint64_t generation, bool retry) {
    const QPointer<PortalGlobalShortcuts> self(this);
    const QString interface = QString::fromLatin1(kInterface);
    // A session that names no desktop but has KDE's shortcut service on the bus is KDE: a first
    // proposal's keys would stay with the session that made it, out of reach of a retry.
    const bool substitute = retry || m_refusesModifierAlone || (m_mayBeKde && KdeGlobalAccel::onBus());
    const QList<PortalShortcut> wanted = shortcutsFor(m_bindings, substitute);
    auto creating =
        createSession(interface, quickDeadlines(), {{QStringLiteral("shortcuts"), QVariant::fromValue(wanted)}}, retry);
    const Portal::Reply created = co_await creating;
    if (!self) co_return State::idle;
    if (!isCurrent(generation)) co_return m_state;
    if (created.outcome != Portal::Outcome::success) co_return fail(created, QStringLiteral("CreateSession"));
    std::optional<QList<PortalShortcut>> listedAtCreation;
    if (created.results.contains(QStringLiteral("shortcuts")))
        listedAtCreation = shortcutList(created.results.value(QStringLiteral("shortcuts")));

    const QVariantList arguments{QVariant::fromValue(QDBusObjectPath(session())), QVariant::fromValue(wanted),
                                 Portal::parentWindow()};
    auto binding = requests().request(interface, QStringLiteral("BindShortcuts"), arguments, {},
                                      {deadlines().reply, deadlines().consent});
    const Portal::Reply bound = co_await binding;
    if (!self) co_return State::idle;
    if (!isCurrent(generation)) co_return m_state;
    if (bound.outcome != Portal::Outcome::success) {
        endSession(true);
        co_return fail(bound, QStringLiteral("BindShortcuts"));
    }

    // What the binding lists counts; a binding that lists nothing leaves it to the session's own
    // list (a desktop that registered the shortcuts with the session); portals that list nothing
    // anywhere are taken at their word: all of it.
    QList<PortalShortcut> granted = wanted;
    if (bound.results.contains(QStringLiteral("shortcuts"))) {
        const std::optional<QList<PortalShortcut>> list =
            shortcutList(bound.results.value(QStringLiteral("shortcuts")));
        if (!list) {
            endSession(true);
            co_return fail({Portal::Outcome::badReply, {}, QStringLiteral("its response holds no shortcut list")},
                           QStringLiteral("BindShortcuts"));
        }
        granted = *list;
        if (granted.isEmpty() && listedAtCreation) granted = *listedAtCreation;
    } else if (listedAtCreation) {
        granted = *listedAtCreation;
    }
    m_substituted = substitute;
    takeBound(granted, wanted);
    if (!substitute && proposesModifierAlone(m_bindings) && !isBound(HotkeyAction::activate)) {
        VLOG_INFO(lcPortal) << "The desktop did not bind push-to-talk to a modifier alone; proposing "
                            << substituteFor(m_bindings).value_or(QStringLiteral("no trigger")) << " instead";
        m_bound.clear();
        forgetSession(true);
        co_return co_await bind(generation, true);
    }
    // KDE's reply names the triggers proposed even where kglobalaccel bound nothing (another
    // program holds the key): kglobalaccel itself says what is bound.
    auto checking = checkWithDesktop(generation, true);
    const bool checked = co_await checking;
    if (!self) co_return State::idle;
    if (!isCurrent(generation)) co_return m_state;
    if (!checked) {
        endSession(true);
        co_return fail({Portal::Outcome::failed,
                        {},
                        QStringLiteral("the desktop still holds the shortcuts under the "
                                       "session named \"%1\"")
                            .arg(token())},
                       QStringLiteral("BindShortcuts"));
    }
    m_sessionName->bound(sessionName());
    setState(State::active);
    forgetOldComponents();
    co_return m_state;
}

void PortalGlobalShortcuts::takeBound(const QList<PortalShortcut>& granted, const QList<PortalShortcut>& wanted) {
    m_bound.clear();
    for (const PortalShortcut& shortcut : granted) {
        const std::optional<HotkeyAction> action = fromRawValue<HotkeyAction>(shortcut.id);
        const auto asked =
            std::find_if(wanted.cbegin(), wanted.cend(), [&](const PortalShortcut& w) { return w.id == shortcut.id; });
        if (!action || asked == wanted.cend() || isBound(*action)) continue;  // each shortcut once
        BoundShortcut entry;
        entry.action = *action;
        entry.proposed = asked->properties.value(QStringLiteral("preferred_trigger")).toString();
        const QString description = QStringLiteral("trigger_description");
        const std::optional<QString> described =
            ShortcutTrigger::readableDescription(shortcut.properties.value(description).toString());
        // The reply says what each shortcut is bound to: a description that is empty or names no
        // key is nothing (kglobalaccel gives a trigger proposed twice to the first shortcut only).
        if (shortcut.properties.contains(description) && !described) continue;
        entry.trigger = described
                            ? *described
                            : (entry.proposed.isEmpty() ? QString() : ShortcutTrigger::readableTrigger(entry.proposed));
        entry.substituted = m_substituted && *action == HotkeyAction::activate && !entry.proposed.isEmpty() &&
                            entry.proposed == substituteFor(m_bindings);
        // A trigger the desktop did not take comes back unbound or described as no key at all.
        if (!m_substituted && *action == HotkeyAction::activate && proposesModifierAlone(m_bindings) && !described)
            continue;
        m_bound << entry;
    }
}

QCoro::Task<bool> PortalGlobalShortcuts::checkWithDesktop(uint64_t generation, bool binding) {
    m_checked = false;
    if (!m_mayBeKde || !KdeGlobalAccel::onBus()) co_return true;
    const QPointer<PortalGlobalShortcuts> self(this);
    // KDE's back-end files a session's shortcuts under a component named by the session's token.
    const QString component = sessionName();
    auto reading = KdeGlobalAccel::activeKeys(component, deadlines().reply);
    const std::optional<QMap<QString, QString>> active = co_await reading;
    if (!self || !isCurrent(generation) || !active) co_return true;  // not KDE's way: the reply stands
    m_checked = true;
    QList<BoundShortcut> bound;
    QList<HotkeyAction> unbound;
    for (BoundShortcut entry : std::as_const(m_bound)) {
        const QString id = rawValue(entry.action);
        if (!active->contains(id)) {
            bound << entry;
            continue;
        }
        const QString keys = active->value(id);
        if (keys.isEmpty()) {
            unbound << entry.action;
            continue;
        }
        entry.trigger = keys;
        bound << entry;
    }
    m_bound = bound;
    if (!binding || unbound.isEmpty() || !keptNameRefused()) co_return true;
    // A session under a fresh name whose keys the kept name's component still holds (its session
    // outlived a front-end that died): nothing of it would ever fire. The kept name is tried again.
    auto readingKept = KdeGlobalAccel::activeKeys(token(), deadlines().reply);
    const std::optional<QMap<QString, QString>> kept = co_await readingKept;
    if (!self || !isCurrent(generation) || !kept) co_return true;
    const bool heldByKept = std::any_of(unbound.cbegin(), unbound.cend(),
                                        [&](HotkeyAction action) { return !kept->value(rawValue(action)).isEmpty(); });
    if (!heldByKept) co_return true;
    KdeGlobalAccel::forgetComponent(component, deadlines().reply);
    co_return false;
}

void PortalGlobalShortcuts::forgetOldComponents() {
    if (!m_mayBeKde || !KdeGlobalAccel::onBus()) return;
    // Each session made under a fresh name left a component of its own in the desktop's list of
    // shortcuts; none is used once a later session is bound, but those of the back-end's other
    // live clients.
    [](QPointer<PortalGlobalShortcuts> self, QString current, std::chrono::milliseconds deadline) -> QCoro::Task<> {
        auto listing = KdeGlobalAccel::components(deadline);
        const QStringList components = co_await listing;
        const QString prefix = PortalRequests::tokenPrefix("session");
        for (const QString& component : components) {
            if (!self || self->sessionName() != current) co_return;
            if (!component.startsWith(prefix) || self->m_sessionName->isBound(component)) continue;
            VLOG_INFO(lcPortal) << "Removing the desktop's shortcuts of an earlier session, \"" << component << "\"";
            auto forgetting = KdeGlobalAccel::forgetComponent(component, deadline);
            co_await forgetting;
        }
    }(QPointer<PortalGlobalShortcuts>(this), sessionName(), deadlines().reply);
}

PortalGlobalShortcuts::State PortalGlobalShortcuts::fail(const Portal::Reply& reply, const QString& step) {
    if (reply.outcome == Portal::Outcome::missing && remakingLost())
        setState(State::portalGone, QStringLiteral("the portal is not on the session bus; binding the shortcuts "
                                                   "again when it is back"));
    else if (const std::optional<State> state = Portal::failureState<State>(reply.outcome))
        setState(*state, step + QStringLiteral(": ") + reply.detail);
    return m_state;
}

void PortalGlobalShortcuts::endSession(bool closeAtPortal, bool lost) {
    m_sessionName->unbound(sessionName());
    forgetSession(closeAtPortal);
    const bool wasBound = m_state == State::active;
    m_bound.clear();
    m_checked = false;
    if (wasBound) Q_EMIT sessionEnded(lost);
}

void PortalGlobalShortcuts::remaking() { setState(State::starting); }

void PortalGlobalShortcuts::sessionLost(Loss loss, const QString& problem) {
    endSession(false, true);
    if (loss == Loss::closed)
        setState(State::closed, problem + QStringLiteral("; binding the shortcuts again"));
    else
        setState(State::portalGone, problem + QStringLiteral("; binding the shortcuts again when it is back"));
}

void PortalGlobalShortcuts::remakeGivenUp() {
    // A portal that is away is waited for; one that answers and fails is named by its state.
    VLOG_WARNING(lcPortal) << "Global shortcuts through the desktop portal: given up after the last attempt ("
                           << rawValue(m_state) << ": " << m_problem
                           << "); bound again when the portal next appears on the bus";
    Q_EMIT gaveUp();
}

std::optional<HotkeyAction> PortalGlobalShortcuts::shortcutOf(const QDBusMessage& message, const char* signal) {
    if (message.signature() != QLatin1String("osta{sv}")) {
        logGarbageOnce(QStringLiteral("%1 with the signature \"%2\"").arg(QLatin1String(signal), message.signature()));
        return std::nullopt;
    }
    const QVariantList args = message.arguments();
    if (session().isEmpty() || args.at(0).value<QDBusObjectPath>().path() != session()) return std::nullopt;
    const std::optional<HotkeyAction> action = fromRawValue<HotkeyAction>(args.at(1).toString());
    if (!action) logGarbageOnce(QStringLiteral("%1 for an unknown shortcut").arg(QLatin1String(signal)));
    return action;
}

void PortalGlobalShortcuts::onActivated(const QDBusMessage& message) {
    if (const std::optional<HotkeyAction> action = shortcutOf(message, "Activated")) Q_EMIT activated(*action);
}

void PortalGlobalShortcuts::onDeactivated(const QDBusMessage& message) {
    if (const std::optional<HotkeyAction> action = shortcutOf(message, "Deactivated")) Q_EMIT deactivated(*action);
}

void PortalGlobalShortcuts::setState(State state, const QString& problem) {
    if (state == m_state && problem == m_problem) return;
    m_state = state;
    m_problem = problem;
    if (state == State::active) {
        logBound();
    } else if (isFailure(state)) {
        VLOG_WARNING(lcPortal) << "Global shortcuts through the desktop portal: " << rawValue(state) << " (" << problem
                               << ")";
    }
    Q_EMIT stateChanged(state);
}

void PortalGlobalShortcuts::logBound() const {
    QStringList bound;
    for (const BoundShortcut& shortcut : std::as_const(m_bound))
        bound << rawValue(shortcut.action) + (shortcut.trigger.isEmpty() ? QString() : "=" + shortcut.trigger);
    QStringList unbound;
    for (const HotkeyAction action : unboundActions()) unbound << rawValue(action);
    VLOG_INFO(lcPortal) << "Global shortcuts bound through the desktop portal: "
                        << (bound.isEmpty() ? QStringLiteral("none") : bound.join(QStringLiteral(", ")))
                        << (unbound.isEmpty() ? QString()
                                              : QStringLiteral("; not bound: ") + unbound.join(QStringLiteral(", ")));
}

void PortalGlobalShortcuts::onShortcutsChanged(const QDBusMessage& message) {
    if (message.signature() != QLatin1String("oa(sa{sv})")) {
        logGarbageOnce(QStringLiteral("ShortcutsChanged with the signature \"%1\"").arg(message.signature()));
        return;
    }
    const QVariantList args = message.arguments();
    if (m_state != State::active || session().isEmpty() || args.at(0).value<QDBusObjectPath>().path() != session())
        return;
    const std::optional<QList<PortalShortcut>> list = shortcutList(args.at(1));
    if (!list) return;
    followChange(*list, generation());
}

QCoro::Task<> PortalGlobalShortcuts::followChange(QList<PortalShortcut> changed, uint64_t generation) {
    const QPointer<PortalGlobalShortcuts> self(this);
    // A change may name some shortcuts only: the others keep what they were bound to.
    const QList<PortalShortcut> wanted = shortcutsFor(m_bindings, m_substituted);
    QList<PortalShortcut> granted = changed;
    for (const BoundShortcut& entry : std::as_const(m_bound))
        if (std::none_of(changed.cbegin(), changed.cend(),
                         [&](const PortalShortcut& s) { return s.id == rawValue(entry.action); }))
            granted << PortalShortcut{rawValue(entry.action), {{QStringLiteral("trigger_description"), entry.trigger}}};
    takeBound(granted, wanted);
    auto checking = checkWithDesktop(generation, false);
    co_await checking;
    if (!self || !isCurrent(generation) || m_state != State::active) co_return;
    VLOG_INFO(lcPortal) << "The desktop changed the global shortcuts";
    logBound();
    Q_EMIT shortcutsChanged();
}

void PortalGlobalShortcuts::logGarbageOnce(const QString& what) {
    if (m_loggedGarbage.contains(what)) return;
    m_loggedGarbage.insert(what);
    VLOG_WARNING(lcPortal) << "Ignoring a malformed signal from the desktop portal: " << what;
}
