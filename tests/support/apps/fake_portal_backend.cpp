// A stand-in desktop back-end behind the real portal front-end (/usr/libexec/xdg-desktop-portal):
// the documented impl interfaces org.freedesktop.impl.portal.GlobalShortcuts and
// org.freedesktop.impl.portal.RemoteDesktop, whose methods answer (response, results) directly,
// with the Session objects the front-end names (Close, the Closed signal). As a real back-end, it
// keeps a session the front-end never closed (a front-end that died); as KDE's, it refuses the
// first CreateSession for a path it still holds (dropping the old session as it fails to export the
// new one) and takes the next. The front-end finds it
// through a *.portal file naming its bus name. Tests script it through
// org.vantrose.FakePortalBackendControl (/control):
//   SetMode(method, mode)  how one method answers from now on:
//       accept             response 0 with the documented results (the default)
//       keep-held          (CreateSession) a path still held gets no answer at all, as some
//                          back-ends do
//       refuse / fail      response 1 (the user said no) / 2 (ended otherwise)
//       bind-none          (BindShortcuts) response 0 binding nothing
//       leave-unbound:IDS  (BindShortcuts) response 0, the shortcuts IDS (comma-separated)
//                          described as bound to no key
//       claim-unbound:IDS  (BindShortcuts) as KDE's when another program holds a key: the reply
//                          names the trigger proposed for IDS, which the shortcut service binds
//                          nothing (with --kglobalaccel, whose stand-in says so)
//   Activate(id) / Deactivate(id)   the shortcut's signal to every shortcuts session
//   CloseSessions()                 Closed on every session, which are then gone
//   Log()                           every call so far, with its options
//   TakenKeys()                     every key the desktop took from a remote desktop session,
//                                   counted as mutter does: a press of a key that is down and a
//                                   release of one that is up are answered but ignored
//   HeldKeys()                      the keys down now
// With --kglobalaccel it also stands in for KDE's shortcut service (org.kde.kglobalaccel): one
// component per shortcuts session, named by the session's token, with the keys really bound
// (allShortcutInfos, the uniqueName property), listed by allComponents and getComponent, and
// forgotten by unregister.
// Usage: fake_portal_backend [--name=BUS_NAME] [--kglobalaccel]
// Prints "READY" once it owns its names; ends with the process that started it.
#include "FakePortalCommon.h"

#include <QKeySequence>

using namespace fakeportal;

// One shortcut as kglobalaccel lists it: a(ssssssaiai).
struct AccelShortcut {
    QString name, friendlyName, component, componentFriendlyName, context, contextFriendlyName;
    QList<int> keys, defaultKeys;
};
Q_DECLARE_METATYPE(AccelShortcut)

QDBusArgument& operator<<(QDBusArgument& argument, const AccelShortcut& s) {
    argument.beginStructure();
    argument << s.name << s.friendlyName << s.component << s.componentFriendlyName << s.context << s.contextFriendlyName
             << s.keys << s.defaultKeys;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, AccelShortcut& s) {
    argument.beginStructure();
    argument >> s.name >> s.friendlyName >> s.component >> s.componentFriendlyName >> s.context >>
        s.contextFriendlyName >> s.keys >> s.defaultKeys;
    argument.endStructure();
    return argument;
}

namespace {

const QString kControlName = QStringLiteral("org.vantrose.FakePortalBackendControl");
const QString kShortcuts = QStringLiteral("org.freedesktop.impl.portal.GlobalShortcuts");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.impl.portal.RemoteDesktop");
const QString kRequest = QStringLiteral("org.freedesktop.impl.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.impl.portal.Session");

// The stand-in shortcut service: what each session's shortcuts are really bound to.
class FakeAccel : public QDBusVirtualObject {
public:
    // component (a session's token) -> shortcut -> the keys bound, in the shortcuts format
    std::map<QString, std::map<QString, QString>> components;

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        const QVariantList args = message.arguments();
        QDBusMessage reply;
        if (message.path() == QLatin1String("/kglobalaccel")) {
            if (member == QLatin1String("getComponent") && components.count(args.value(0).toString())) {
                reply = message.createReply(QVariant::fromValue(QDBusObjectPath(path(args.value(0).toString()))));
            } else if (member == QLatin1String("allComponents")) {
                QList<QDBusObjectPath> paths;
                for (const auto& entry : components) paths << QDBusObjectPath(path(entry.first));
                reply = message.createReply(QVariant::fromValue(paths));
            } else if (member == QLatin1String("unregister")) {
                auto component = components.find(args.value(0).toString());
                const bool known = component != components.end() && component->second.erase(args.value(1).toString());
                if (component != components.end() && component->second.empty()) components.erase(component);
                reply = message.createReply(known);
            } else {
                reply = message.createErrorReply(QStringLiteral("org.kde.kglobalaccel.NoSuchComponent"), member);
            }
        } else {
            const QString name = message.path().section(u'/', -1);
            const auto component = components.find(name);
            if (component == components.end()) {
                reply = message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"), name);
            } else if (member == QLatin1String("allShortcutInfos")) {
                QList<AccelShortcut> list;
                for (const auto& [shortcut, trigger] : component->second)
                    list << AccelShortcut{
                        shortcut,          shortcut, name, name, QStringLiteral("default"), QStringLiteral("default"),
                        keyCodes(trigger), {}};
                reply = message.createReply(QVariant::fromValue(list));
            } else if (member == QLatin1String("Get")) {
                reply = message.createReply(QVariant::fromValue(QDBusVariant(name)));
            } else {
                reply = message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member);
            }
        }
        connection.send(reply);
        return true;
    }

private:
    static QString path(const QString& component) { return QStringLiteral("/component/") + component; }
    // "CTRL+ALT+Return" as kglobalaccel keeps it; nothing for a trigger it takes no key for.
    static QList<int> keyCodes(QString trigger) {
        if (trigger.isEmpty()) return {};
        trigger.replace(QLatin1String("CTRL"), QLatin1String("Ctrl"))
            .replace(QLatin1String("ALT"), QLatin1String("Alt"))
            .replace(QLatin1String("SHIFT"), QLatin1String("Shift"))
            .replace(QLatin1String("LOGO"), QLatin1String("Meta"));
        const QKeySequence sequence = QKeySequence::fromString(trigger, QKeySequence::PortableText);
        if (sequence.isEmpty() || sequence[0].toCombined() == 0) return {};
        return {sequence[0].toCombined()};
    }
};

class FakeBackend : public ScriptedPortal {
public:
    FakeBackend() : ScriptedPortal(kShortcuts, kRequest, kSession) {}

    FakeAccel accel;

private:
    bool portalMessage(const QDBusMessage& message, const QString& interface, const QString& member) override {
        if (interface == kProperties) return property(message);
        if ((interface == kShortcuts || interface == kRemoteDesktop) && message.path() == kPath)
            return portalMethod(message, interface, member);
        return unknownMethod(message, QStringLiteral("Unknown method ") + member);
    }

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
        if (member.startsWith(QLatin1String("Notify"))) return sendKey(message, member, false);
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
            if (m_sessions.count(session) && how == QLatin1String("keep-held")) {
                m_log << "CreateSession unanswered: already exported at " + session;
                message.setDelayedReply(true);
                m_unanswered << message;  // kept, never answered
                return true;
            }
            if (m_sessions.count(session)) {
                m_log << "CreateSession refused: already exported at " + session;
                m_sessions.erase(session);
                return answer(message, 2, {});
            }
            m_sessions[session] = Session{interface};
            return answer(message, 0, {});
        }
        if (member == QLatin1String("BindShortcuts")) {
            QList<Shortcut> bound;
            if (how.startsWith(QLatin1String("leave-unbound:")))
                bound = bindAll(args.value(2), how.section(u':', 1).split(u','));
            else if (how != QLatin1String("bind-none"))
                bound = bindAll(args.value(2));
            // The service binds nothing for the shortcuts whose keys another program holds; the
            // reply names their triggers all the same.
            const QStringList claimed =
                how.startsWith(QLatin1String("claim-unbound:")) ? how.section(u':', 1).split(u',') : QStringList();
            std::map<QString, QString>& component = accel.components[session.section(u'/', -1)];
            for (const Shortcut& s : std::as_const(bound))
                component[s.id] = claimed.contains(s.id)
                                      ? QString()
                                      : s.properties.value(QStringLiteral("trigger_description")).toString();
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
        return unknownMethod(message, member);
    }

    bool answer(const QDBusMessage& message, uint response, const QVariantMap& results) {
        return reply(message.createReply(QVariantList{response, results}));
    }

    bool scriptedControl(const QString& member, const QVariantList& args) override {
        if (member != QLatin1String("CloseSessions")) return false;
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
        return true;
    }

    QList<QDBusMessage> m_unanswered;
};

}  // namespace

int main(int argc, char** argv) {
    endWithParent();
    QCoreApplication app(argc, argv);
    registerTypes();
    QString name = QStringLiteral("org.freedesktop.impl.portal.desktop.vantrosetest");
    for (const QString& arg : app.arguments().mid(1))
        if (arg.startsWith(QLatin1String("--name="))) name = arg.section(u'=', 1);

    FakeBackend backend;
    if (app.arguments().contains(QStringLiteral("--kglobalaccel"))) {
        qDBusRegisterMetaType<AccelShortcut>();
        qDBusRegisterMetaType<QList<AccelShortcut>>();
        qDBusRegisterMetaType<QList<int>>();
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.registerVirtualObject(QStringLiteral("/kglobalaccel"), &backend.accel) ||
            !bus.registerVirtualObject(QStringLiteral("/component"), &backend.accel, QDBusConnection::SubPath) ||
            !takeName(bus, QStringLiteral("org.kde.kglobalaccel"))) {
            std::fprintf(stderr, "fake_portal_backend: cannot stand in for kglobalaccel\n");
            return 1;
        }
    }
    return serve(app, "fake_portal_backend", backend, {kControlName, name});
}
