// A stand-in desktop back-end behind the real portal front-end (/usr/libexec/xdg-desktop-portal):
// the documented impl interfaces org.freedesktop.impl.portal.GlobalShortcuts and
// org.freedesktop.impl.portal.RemoteDesktop, whose methods answer (response, results) directly,
// with the Session objects the front-end names (Close, the Closed signal). The front-end finds it
// through a *.portal file naming its bus name. Tests script it through
// org.vantrose.FakePortalBackendControl (/control):
//   SetMode(method, mode)  how one method answers from now on:
//       accept             response 0 with the documented results (the default)
//       refuse / fail      response 1 (the user said no) / 2 (ended otherwise)
//       bind-none          (BindShortcuts) response 0 binding nothing
//   Activate(id) / Deactivate(id)   the shortcut's signal to every shortcuts session
//   CloseSessions()                 Closed on every session, which are then gone
//   Log()                           every call so far, with its options
//   SentKeys()                      every key a remote desktop session was sent
// Usage: fake_portal_backend [--name=BUS_NAME]
// Prints "READY" once it owns its names; ends with the process that started it.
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

namespace {

const QString kControlName = QStringLiteral("org.vantrose.FakePortalBackendControl");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.impl.portal.GlobalShortcuts");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.impl.portal.RemoteDesktop");
const QString kRequest = QStringLiteral("org.freedesktop.impl.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.impl.portal.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

struct Shortcut {
    QString id;
    QVariantMap properties;
};

}  // namespace

Q_DECLARE_METATYPE(Shortcut)

QDBusArgument& operator<<(QDBusArgument& argument, const Shortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Shortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

namespace {

struct Session {
    QString interface;
    bool started = false;
    uint devices = 0;
};

QString describeShortcuts(const QVariant& value) {
    QStringList parts;
    for (const Shortcut& s : qdbus_cast<QList<Shortcut>>(value))
        parts << s.id + "=" + s.properties.value(QStringLiteral("preferred_trigger"), QStringLiteral("-")).toString();
    return parts.join(u' ');
}

class FakeBackend : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        m_bus = connection;
        const QString interface = message.interface(), member = message.member();
        if (message.path() == QLatin1String("/control")) return control(message);
        if (interface == kProperties) return property(message);
        if (interface == kRequest && member == QLatin1String("Close")) return reply(message.createReply());
        if (interface == kSession && member == QLatin1String("Close")) {
            m_log << "Session.Close";
            m_sessions.erase(message.path());
            return reply(message.createReply());
        }
        if ((interface == kShortcuts || interface == kRemoteDesktop) && message.path() == kPath)
            return portalMethod(message, interface, member);
        return reply(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                              QStringLiteral("Unknown method ") + member));
    }

private:
    bool reply(const QDBusMessage& message) {
        m_bus.send(message);
        return true;
    }

    QString mode(const QString& member) const { return m_modes.value(member, QStringLiteral("accept")); }

    bool property(const QDBusMessage& message) {
        const QString name = message.arguments().value(1).toString();
        if (message.member() == QLatin1String("GetAll")) {
            const QVariantMap all{{QStringLiteral("version"), uint(1)}, {QStringLiteral("AvailableDeviceTypes"), 7u}};
            return reply(message.createReply(QVariant::fromValue(all)));
        }
        QVariant value = uint(1);
        if (name == QLatin1String("AvailableDeviceTypes")) value = uint(7);
        return reply(message.createReply(QVariant::fromValue(QDBusVariant(value))));
    }

    bool portalMethod(const QDBusMessage& message, const QString& interface, const QString& member) {
        const QVariantList args = message.arguments();
        if (member.startsWith(QLatin1String("Notify"))) return notify(message, member);
        if (args.size() < 3)
            return reply(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), member));
        const QString session = args.at(1).value<QDBusObjectPath>().path();
        const QVariantMap options = qdbus_cast<QVariantMap>(args.last());
        QString entry = member;
        if (member == QLatin1String("CreateSession") && options.contains(QStringLiteral("shortcuts")))
            entry += " shortcuts: " + describeShortcuts(options.value(QStringLiteral("shortcuts")));
        if (member == QLatin1String("BindShortcuts")) entry += " " + describeShortcuts(args.value(2));
        if (member == QLatin1String("BindShortcuts") || member == QLatin1String("Start"))
            entry += " parent=" + args.value(args.size() - 2).toString();
        for (auto it = options.cbegin(); it != options.cend(); ++it)
            if (it.key() != QLatin1String("shortcuts")) entry += " " + it.key() + "=" + it.value().toString();
        m_log << entry;

        const QString how = mode(member);
        if (how == QLatin1String("refuse")) return answer(message, 1, {});
        if (how == QLatin1String("fail")) return answer(message, 2, {});
        if (member == QLatin1String("CreateSession")) {
            m_sessions[session] = Session{interface};
            return answer(message, 0, {});
        }
        if (member == QLatin1String("BindShortcuts")) {
            QList<Shortcut> bound;
            if (how != QLatin1String("bind-none")) {
                for (Shortcut s : qdbus_cast<QList<Shortcut>>(args.value(2))) {
                    const QString trigger =
                        s.properties.value(QStringLiteral("preferred_trigger"), QStringLiteral("unassigned"))
                            .toString();
                    s.properties = {{QStringLiteral("description"), s.properties.value(QStringLiteral("description"))},
                                    {QStringLiteral("trigger_description"), trigger}};
                    bound << s;
                }
            }
            return answer(message, 0, {{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}});
        }
        if (member == QLatin1String("SelectDevices")) {
            if (m_sessions.count(session))
                m_sessions[session].devices = options.value(QStringLiteral("types"), 7u).toUInt();
            return answer(message, 0, {});
        }
        if (member == QLatin1String("Start")) {
            Session& s = m_sessions[session];
            s.started = true;
            if (s.devices == 0) s.devices = 7;
            return answer(message, 0, {{QStringLiteral("devices"), s.devices}});
        }
        return reply(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member));
    }

    bool answer(const QDBusMessage& message, uint response, const QVariantMap& results) {
        return reply(message.createReply(QVariantList{response, results}));
    }

    bool notify(const QDBusMessage& message, const QString& member) {
        const QVariantList args = message.arguments();
        const auto session = m_sessions.find(args.value(0).value<QDBusObjectPath>().path());
        const bool allowed = session != m_sessions.end() && session->second.started && (session->second.devices & 1u);
        if (!allowed || args.size() != 4)
            return reply(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"),
                                                  QStringLiteral("Session is not allowed to send keys")));
        const QString kind = member == QLatin1String("NotifyKeyboardKeysym") ? "keysym" : "keycode";
        m_sentKeys << QStringLiteral("%1 %2 %3").arg(kind).arg(args.at(2).toInt()).arg(args.at(3).toUInt());
        return reply(message.createReply());
    }

    void emitShortcut(const QString& signal, const QString& id) {
        for (const auto& [path, session] : m_sessions) {
            if (session.interface != kShortcuts) continue;
            QDBusMessage message = QDBusMessage::createSignal(kPath, kShortcuts, signal);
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
        } else if (member == QLatin1String("CloseSessions")) {
            const QString only = args.value(0).toString();
            for (auto it = m_sessions.begin(); it != m_sessions.end();) {
                if (!only.isEmpty() && !it->second.interface.endsWith(only)) {
                    ++it;
                    continue;
                }
                QDBusMessage closed = QDBusMessage::createSignal(it->first, kSession, QStringLiteral("Closed"));
                m_bus.send(closed);
                it = m_sessions.erase(it);
            }
        } else if (member == QLatin1String("Log")) {
            return reply(message.createReply(m_log));
        } else if (member == QLatin1String("SentKeys")) {
            return reply(message.createReply(m_sentKeys));
        } else {
            return reply(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member));
        }
        return reply(message.createReply());
    }

    QDBusConnection m_bus = QDBusConnection::sessionBus();
    QHash<QString, QString> m_modes;
    std::map<QString, Session> m_sessions;
    QStringList m_log;
    QStringList m_sentKeys;
    int m_counter = 0;
};

bool takeName(QDBusConnection bus, const QString& name) {
    const auto taken = bus.interface()->registerService(name, QDBusConnectionInterface::ReplaceExistingService,
                                                        QDBusConnectionInterface::AllowReplacement);
    return taken.isValid() && taken.value() == QDBusConnectionInterface::ServiceRegistered;
}

}  // namespace

int main(int argc, char** argv) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test that started it
    QCoreApplication app(argc, argv);
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
    QString name = QStringLiteral("org.freedesktop.impl.portal.desktop.vantrosetest");
    for (const QString& arg : app.arguments().mid(1))
        if (arg.startsWith(QLatin1String("--name="))) name = arg.section(u'=', 1);

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "fake_portal_backend: no session bus\n");
        return 1;
    }
    FakeBackend backend;
    if (!bus.registerVirtualObject(kPath, &backend, QDBusConnection::SubPath) ||
        !bus.registerVirtualObject(QStringLiteral("/control"), &backend)) {
        std::fprintf(stderr, "fake_portal_backend: cannot register its objects\n");
        return 1;
    }
    if (!takeName(bus, kControlName) || !takeName(bus, name)) {
        std::fprintf(stderr, "fake_portal_backend: cannot own its names\n");
        return 1;
    }
    std::printf("READY\n");
    std::fflush(stdout);
    return app.exec();
}
