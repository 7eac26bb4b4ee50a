#pragma once
// What the stand-in portal (fake_portal) and the scripted back-end behind the real portal
// (fake_portal_backend) have in common: the shortcut structure on the bus, their sessions, the
// control calls both answer, the keys a remote desktop session sends, and how they start.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>

#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <utility>

namespace fakeportal {

inline const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

struct Shortcut {
    QString id;
    QVariantMap properties;
};

}  // namespace fakeportal

Q_DECLARE_METATYPE(fakeportal::Shortcut)

namespace fakeportal {

inline QDBusArgument& operator<<(QDBusArgument& argument, const Shortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, Shortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

struct Session {
    QString interface;
    bool started = false;
    uint devices = 0;
};

inline QString describeShortcuts(const QVariant& value) {
    QStringList parts;
    for (const Shortcut& s : qdbus_cast<QList<Shortcut>>(value))
        parts << s.id + "=" + s.properties.value(QStringLiteral("preferred_trigger"), QStringLiteral("-")).toString();
    return parts.join(u' ');
}

// Every shortcut asked for, bound to the trigger it preferred; as kglobalaccel does, a trigger goes
// to the first shortcut that asks for it, and one without a trigger (or among `unbound`) is
// described as no key.
inline QList<Shortcut> bindAll(const QVariant& requested, const QStringList& unbound = {}) {
    QList<Shortcut> bound;
    QStringList given;
    for (Shortcut s : qdbus_cast<QList<Shortcut>>(requested)) {
        QString trigger = s.properties.value(QStringLiteral("preferred_trigger")).toString();
        if (given.contains(trigger, Qt::CaseInsensitive) || unbound.contains(s.id)) trigger.clear();
        if (!trigger.isEmpty()) given << trigger;
        s.properties = {{QStringLiteral("description"), s.properties.value(QStringLiteral("description"))},
                        {QStringLiteral("trigger_description"), trigger}};
        bound << s;
    }
    return bound;
}

// A stand-in left behind by another test gives its names up to this one.
inline bool takeName(QDBusConnection bus, const QString& name) {
    const auto taken = bus.interface()->registerService(name, QDBusConnectionInterface::ReplaceExistingService,
                                                        QDBusConnectionInterface::AllowReplacement);
    return taken.isValid() && taken.value() == QDBusConnectionInterface::ServiceRegistered;
}

// The object behind every path of the stand-in: the scripted modes, the sessions and the call log.
class ScriptedPortal : public QDBusVirtualObject {
public:
    // The names of the GlobalShortcuts, Request and Session interfaces this stand-in serves.
    ScriptedPortal(QString shortcuts, QString request, QString session)
        : m_shortcuts(std::move(shortcuts)),
          m_request(std::move(request)),
          m_session(std::move(session)) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        m_bus = connection;
        const QString interface = message.interface(), member = message.member();
        if (message.path() == QLatin1String("/control")) return control(message);
        if (interface == m_request && member == QLatin1String("Close")) return reply(message.createReply());
        if (interface == m_session && member == QLatin1String("Close")) {
            m_log << "Session.Close";
            m_sessions.erase(message.path());
            return reply(message.createReply());
        }
        return portalMessage(message, interface, member);
    }

protected:
    // Every other call on the portal's path.
    virtual bool portalMessage(const QDBusMessage& message, const QString& interface, const QString& member) = 0;
    // A control call other than SetMode, Activate, Deactivate, Log, TakenKeys, HeldKeys and
    // Sessions; false if unknown.
    virtual bool scriptedControl(const QString& member, const QVariantList& args) = 0;

    bool reply(const QDBusMessage& message) {
        m_bus.send(message);
        return true;
    }

    bool unknownMethod(const QDBusMessage& message, const QString& text) {
        return reply(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), text));
    }

    QString mode(const QString& member) const { return m_modes.value(member, QStringLiteral("accept")); }

    // A NotifyKeyboard* call, allowed when its session was started with the keyboard granted.
    // The desktop counts keys as mutter does: a press of a key that is down and a release of a
    // key that is up are answered but ignored.
    bool sendKey(const QDBusMessage& message, const QString& member, bool refused) {
        const QVariantList args = message.arguments();
        const auto session = m_sessions.find(args.value(0).value<QDBusObjectPath>().path());
        const bool allowed = session != m_sessions.end() && session->second.started && (session->second.devices & 1u);
        if (refused || !allowed || args.size() != 4)
            return reply(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"),
                                                  QStringLiteral("Session is not allowed to send keys")));
        const QString kind = member == QLatin1String("NotifyKeyboardKeysym") ? "keysym" : "keycode";
        const QString key = QStringLiteral("%1 %2").arg(kind).arg(args.at(2).toInt());
        const bool pressed = args.at(3).toUInt() != 0;
        if (pressed == m_heldKeys.contains(key)) return reply(message.createReply());
        if (pressed)
            m_heldKeys << key;
        else
            m_heldKeys.removeAll(key);
        m_takenKeys << QStringLiteral("%1 %2").arg(key).arg(pressed ? 1 : 0);
        if (kind == QLatin1String("keysym") && !deliverKeysym(uint32_t(args.at(2).toInt()), pressed ? 1 : 0))
            return reply(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"),
                                                  QStringLiteral("The compositor did not take the key")));
        return reply(message.createReply());
    }

    // Whether the desktop holds this keysym down now.
    bool keysymHeld(uint32_t keysym) const { return m_heldKeys.contains(QStringLiteral("keysym %1").arg(keysym)); }

    // Where a key sent through a remote desktop session goes beyond the log: nowhere by default.
    virtual bool deliverKeysym(uint32_t /*keysym*/, uint /*pressed*/) { return true; }

    QDBusConnection m_bus = QDBusConnection::sessionBus();
    std::map<QString, Session> m_sessions;
    QStringList m_log;
    int m_counter = 0;

private:
    void emitShortcut(const QString& signal, const QString& id) {
        for (const auto& [path, session] : m_sessions) {
            if (session.interface != m_shortcuts) continue;
            QDBusMessage message = QDBusMessage::createSignal(kPath, m_shortcuts, signal);
            message << QVariant::fromValue(QDBusObjectPath(path)) << id << quint64(++m_counter) << QVariantMap();
            m_bus.send(message);
        }
    }

    bool control(const QDBusMessage& message) {
        const QString member = message.member();
        const QVariantList args = message.arguments();
        if (member == QLatin1String("SetMode")) {
            m_modes[args.value(0).toString()] = args.value(1).toString();
        } else if (member == QLatin1String("Activate") || member == QLatin1String("Deactivate")) {
            emitShortcut(member + "d", args.value(0).toString());
        } else if (member == QLatin1String("Log")) {
            return reply(message.createReply(m_log));
        } else if (member == QLatin1String("TakenKeys")) {
            return reply(message.createReply(m_takenKeys));
        } else if (member == QLatin1String("HeldKeys")) {
            return reply(message.createReply(m_heldKeys));
        } else if (member == QLatin1String("Sessions")) {
            QStringList paths;
            for (const auto& entry : m_sessions) paths << entry.first;
            return reply(message.createReply(paths));
        } else if (!scriptedControl(member, args)) {
            return unknownMethod(message, member);
        }
        return reply(message.createReply());
    }

    QString m_shortcuts, m_request, m_session;
    QHash<QString, QString> m_modes;
    QStringList m_takenKeys;  // "keysym <n> <state>" / "keycode <n> <state>", in the order taken
    QStringList m_heldKeys;   // "keysym <n>" / "keycode <n>", down now
};

// Serves `object` at the portal's path and /control under `names` (taken in order), says "READY"
// and runs until the process that started it ends.
inline int serve(QCoreApplication& app, const char* program, ScriptedPortal& object, const QStringList& names) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "%s: no session bus\n", program);
        return 1;
    }
    if (!bus.registerVirtualObject(kPath, &object, QDBusConnection::SubPath) ||
        !bus.registerVirtualObject(QStringLiteral("/control"), &object)) {
        std::fprintf(stderr, "%s: cannot register its objects\n", program);
        return 1;
    }
    for (const QString& name : names) {
        if (!takeName(bus, name)) {
            std::fprintf(stderr, "%s: cannot own its names\n", program);
            return 1;
        }
    }
    std::printf("READY\n");
    std::fflush(stdout);
    return app.exec();
}

// Before the QCoreApplication: the stand-in never outlives the test that started it.
inline void endWithParent() { prctl(PR_SET_PDEATHSIG, SIGTERM); }

inline void registerTypes() {
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
}

}  // namespace fakeportal
