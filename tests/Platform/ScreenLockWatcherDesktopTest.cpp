// The screen lock as the desktop's screen saver announces it on the session bus, with a stand-in
// screen saver on the test desktop's bus.
#include "Platform/ScreenLockWatcher.h"

#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <gtest/gtest.h>

namespace {

// Answers GetActive with `active`, as a screen saver does.
class StandInScreenSaver : public QDBusVirtualObject {
public:
    StandInScreenSaver(QString interface, bool active) : m_interface(std::move(interface)), m_active(active) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != m_interface || message.member() != QLatin1String("GetActive")) return false;
        connection.send(message.createReply(m_active));
        return true;
    }

private:
    QString m_interface;
    bool m_active;
};

TEST(ScreenLockWatcherDesktop, FollowsTheScreenSaverOfEitherName) {
    struct Case {
        const char* service;
        const char* path;
    };
    const Case cases[] = {
        {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
        {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    {
        ScreenLockWatcher none;
        waitUntil([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_FALSE(none.isLocked()) << "no screen saver: never locked";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        const QString service = QString::fromLatin1(c.service), path = QString::fromLatin1(c.path);
        // Locked before the watcher was made: it asks.
        StandInScreenSaver saver(service, true);
        ASSERT_TRUE(bus.registerVirtualObject(path, &saver));
        ASSERT_TRUE(bus.registerService(service));
        ScreenLockWatcher watcher;
        QList<bool> changes;
        QObject::connect(&watcher, &ScreenLockWatcher::lockedChanged, [&](bool locked) { changes << locked; });
        EXPECT_TRUE(waitUntil([&] { return watcher.isLocked(); }));

        for (const bool active : {false, true, false}) {
            bus.send(QDBusMessage::createSignal(path, service, QStringLiteral("ActiveChanged")) << active);
            EXPECT_TRUE(waitUntil([&] { return watcher.isLocked() == active; })) << active;
        }
        EXPECT_EQ(changes, (QList<bool>{true, false, true, false}));
        bus.unregisterService(service);
        bus.unregisterObject(path);
    }
}

}  // namespace
