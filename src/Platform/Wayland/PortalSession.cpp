#include "Platform/Wayland/PortalSession.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QTimer>

PortalSession::PortalSession(QObject* parent)
    : QObject(parent),
      m_requests(new PortalRequests(this)),
      m_watcher(new QDBusServiceWatcher(QString::fromLatin1(Portal::service), QDBusConnection::sessionBus(),
                                        QDBusServiceWatcher::WatchForOwnerChange, this)) {
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString& oldOwner, const QString& newOwner) {
                portalOwnerChanged(oldOwner, newOwner);
            });
}

PortalSession::~PortalSession() {
    ++m_generation;
    if (!m_session.isEmpty()) m_requests->closeSession(m_session);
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

bool PortalSession::scheduleRemake() {
    if (m_remakeAttempt >= m_deadlines.remakeAttempts) return false;
    const auto delay = m_deadlines.remakeDelay * (1 << m_remakeAttempt);
    ++m_remakeAttempt;
    QTimer::singleShot(delay, this, [this, generation = m_generation] {
        if (generation == m_generation) remake();
    });
    return true;
}
