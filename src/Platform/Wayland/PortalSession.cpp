#include "Platform/Wayland/PortalSession.h"

#include "Foundation/Logger.h"
#include "Platform/LogCategories.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroTimer>

PortalSession::PortalSession(QObject* parent, QString token)
    : QObject(parent),
      m_requests(new PortalRequests(this)),
      m_watcher(new QDBusServiceWatcher(QString::fromLatin1(Portal::service), QDBusConnection::sessionBus(),
                                        QDBusServiceWatcher::WatchForOwnerChange, this)),
      m_token(std::move(token)) {
    connect(
        m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString&, const QString& oldOwner, const QString& newOwner) { ownerChanged(oldOwner, newOwner); });
}

PortalSession::~PortalSession() {
    ++m_generation;
    if (!m_session.isEmpty()) m_requests->closeSession(m_session);
}

uint64_t PortalSession::begin() {
    m_wanted = true;
    m_gaveUp = false;
    m_remakeAttempt = 0;
    forgetSession(true);
    m_requests->abortAll();
    return ++m_generation;
}

void PortalSession::end() {
    ++m_generation;
    m_wanted = false;
    m_gaveUp = false;
    forgetSession(true);
    m_requests->abortAll();
}

QCoro::Task<Portal::Reply> PortalSession::createSession(QString interface, PortalRequests::Deadlines deadlines,
                                                        QVariantMap options, bool freshName) {
    const QPointer<PortalSession> self(this);
    const uint64_t generation = m_generation;
    const QString token = freshName ? QString() : m_token;
    m_keptNameRefused = false;
    Portal::Reply created = co_await m_requests->createSession(interface, deadlines, options, token);
    // A back-end that still holds the session of a front-end that died under the same path refuses
    // the name once and takes it the next time (KDE Plasma): the name is asked for again, with the
    // back-off, before a fresh one, whose new shortcuts the old session would still hold (the
    // desktop keeps the user's choices under the kept name, too).
    for (int retry = 0; self && generation == m_generation && !token.isEmpty() &&
                        created.outcome == Portal::Outcome::failed && retry < keptNameRetries;
         ++retry) {
        const auto delay = m_deadlines.remakeDelay * (1 << retry);
        VLOG_INFO(lcPortal) << "The portal made no session named \"" << token << "\" (" << created.detail
                            << "); asking for it again in " << delay.count() << " ms";
        co_await QCoro::sleepFor(delay);
        if (!self || generation != m_generation) break;
        created = co_await m_requests->createSession(interface, deadlines, options, token);
    }
    const bool tryAgain = created.outcome == Portal::Outcome::failed || created.outcome == Portal::Outcome::noAnswer ||
                          created.outcome == Portal::Outcome::badReply;
    if (self && generation == m_generation && !token.isEmpty() && tryAgain) {
        // A back-end that never answers for a path it still holds: a fresh name is the way left.
        VLOG_INFO(lcPortal) << "The portal made no session named \"" << token << "\" (" << created.detail
                            << "); making one under a fresh name";
        m_keptNameRefused = true;
        created = co_await m_requests->createSession(interface, deadlines, options);
    }
    if (!self) {
        if (created.outcome == Portal::Outcome::success) Portal::closeSession(created.session);
        co_return Portal::Reply{};
    }
    if (generation != m_generation) {
        if (created.outcome == Portal::Outcome::success) m_requests->closeSession(created.session);
        co_return Portal::Reply{};  // aborted: the caller's state stands
    }
    if (created.outcome == Portal::Outcome::success) adoptSession(created.session);
    co_return created;
}

void PortalSession::adoptSession(const QString& session) {
    m_session = session;
    Portal::watchSessionClosed(m_session, this, SLOT(onClosed(QDBusMessage)));
}

void PortalSession::forgetSession(bool closeAtPortal) {
    if (m_session.isEmpty()) return;
    Portal::unwatchSessionClosed(m_session, this, SLOT(onClosed(QDBusMessage)));
    if (closeAtPortal) m_requests->closeSession(m_session);
    m_session.clear();
}

void PortalSession::onClosed(const QDBusMessage& message) {
    if (message.path() == m_session) sessionClosed();
}

void PortalSession::sessionClosed() {
    if (!m_wanted || !(isReady() || isStarting())) {
        ++m_generation;
        forgetSession(false);
        return;
    }
    m_requests->abortAll();
    lose(Loss::closed, QStringLiteral("the desktop closed the session"));
}

void PortalSession::ownerChanged(const QString& oldOwner, const QString& newOwner) {
    if (!m_wanted) return;
    if (!oldOwner.isEmpty() && (isReady() || isStarting())) {
        m_requests->abortAll();
        lose(Loss::portalGone, QStringLiteral("the portal left the session bus"));  // its session went with it
    }
    // A portal that appears is tried again whatever happened before, unless the user said no.
    if (!newOwner.isEmpty() && !isReady() && !isStarting() && !answerStands()) {
        VLOG_INFO(lcPortal) << "The portal is on the bus again; making the " << metaObject()->className()
                            << " session again";
        m_gaveUp = false;
        m_remakeAttempt = 0;
        remake();
    }
}

void PortalSession::lose(Loss loss, const QString& problem) {
    ++m_generation;
    forgetSession(false);
    sessionLost(loss, problem);
    scheduleRemake();
}

void PortalSession::scheduleRemake() {
    if (m_remakeAttempt >= m_deadlines.remakeAttempts) {
        m_gaveUp = true;
        remakeGivenUp();
        return;
    }
    const auto delay = m_deadlines.remakeDelay * (1 << m_remakeAttempt);
    ++m_remakeAttempt;
    QTimer::singleShot(delay, this, [this, generation = m_generation] {
        if (generation == m_generation) remake();
    });
}

void PortalSession::remake() {
    if (!m_wanted) return;
    const uint64_t generation = ++m_generation;
    forgetSession(true);
    remaking();
    remakeSession(generation);
}

QCoro::Task<> PortalSession::remakeSession(uint64_t generation) {
    const QPointer<PortalSession> self(this);
    const bool ready = co_await establish(generation);
    if (!self || generation != m_generation || !m_wanted) co_return;
    if (ready) {
        m_remakeAttempt = 0;  // a later loss starts the back-off from its first delay
        co_return;
    }
    // Still not there (the portal is starting, or another front-end holds the name for now);
    // the user's answer stands.
    if (!answerStands()) scheduleRemake();
}
