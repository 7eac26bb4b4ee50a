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
//   Activate(id) / Deactivate(id)   the shortcut's signal to every shortcuts session
//   CloseSessions()                 Closed on every session, which are then gone
//   Log()                           every call so far, with its options
//   TakenKeys()                     every key the desktop took from a remote desktop session,
//                                   counted as mutter does: a press of a key that is down and a
//                                   release of one that is up are answered but ignored
//   HeldKeys()                      the keys down now
// Usage: fake_portal_backend [--name=BUS_NAME]
// Prints "READY" once it owns its names; ends with the process that started it.
#include "FakePortalCommon.h"

using namespace fakeportal;

namespace {

const QString kControlName = QStringLiteral("org.vantrose.FakePortalBackendControl");
const QString kShortcuts = QStringLiteral("org.freedesktop.impl.portal.GlobalShortcuts");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.impl.portal.RemoteDesktop");
const QString kRequest = QStringLiteral("org.freedesktop.impl.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.impl.portal.Session");

class FakeBackend : public ScriptedPortal {
public:
    FakeBackend() : ScriptedPortal(kShortcuts, kRequest, kSession) {}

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
    return serve(app, "fake_portal_backend", backend, {kControlName, name});
}
