#include "Platform/ScreenLockWatcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

struct ScreenSaver {
    const char* service;
    const char* path;
    const char* interface;
};
constexpr ScreenSaver kScreenSavers[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
};

}  // namespace

ScreenLockWatcher::ScreenLockWatcher(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    for (const ScreenSaver& saver : kScreenSavers) {
        bus.connect(QString(), QString::fromLatin1(saver.path), QString::fromLatin1(saver.interface),
                    QStringLiteral("ActiveChanged"), this, SLOT(activeChanged(bool)));
        // A screen locked before the program started: asked once, without waiting for the answer.
        const QDBusMessage ask =
            QDBusMessage::createMethodCall(QString::fromLatin1(saver.service), QString::fromLatin1(saver.path),
                                           QString::fromLatin1(saver.interface), QStringLiteral("GetActive"));
        auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
            const QDBusPendingReply<bool> reply = *call;
            if (reply.isValid() && reply.value() && !m_heard) activeChanged(true);
            call->deleteLater();
        });
    }
}

void ScreenLockWatcher::activeChanged(bool active) {
    m_heard = true;
    if (active == m_locked) return;
    m_locked = active;
    Q_EMIT lockedChanged(active);
}
