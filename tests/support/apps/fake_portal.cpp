// A stand-in for the desktop portal (org.freedesktop.portal.Desktop) on the session bus, for the
// tests of the Wayland road: the documented GlobalShortcuts and RemoteDesktop interfaces, with
// their Request objects (a reply naming the request's handle, then its Response signal) and
// Session objects (Close, the Closed signal). Tests script it through
// org.vantrose.FakePortalControl (/control):
//   SetMode(method, mode)  how one method answers from now on:
//       accept             reply, then Response 0 with the documented results (the default)
//       refuse / fail      Response 1 (the user said no) / 2 (ended otherwise)
//       silent             reply, but never a Response
//       ask                reply, and the Response once the test answers (Answer), as a desktop's
//                          dialog answers when the user does
//       noreply            never reply at all
//       error              an error reply
//       garbage-reply      a reply of the wrong type
//       garbage-response   a Response of the wrong signature
//       bad-results        Response 0 with results of the wrong types
//       bind-none          (BindShortcuts) Response 0 binding nothing
//       no-keyboard        (Start) Response 0 granting the pointer only
//       overtaken:KEY      (Notify*) a press of KEY waits for the next key call, which the
//                          desktop takes first: the call behind it overtakes it, as calls do in a
//                          front-end that serves each in a thread of its own. A press nothing
//                          follows is never answered.
//   Activate(id) / Deactivate(id)   the shortcut's signal to every shortcuts session
//   SendGarbageSignals()            Activated and Deactivated of the wrong signature
//   CloseSessions()                 Closed on every session, which are then gone
//   Answer(mode)                    the Response to every request asked (mode "ask"), as mode
//                                   (accept, refuse) would have given it
//   Drop() / Take()                 leaves / takes back the portal's name: a front-end restart. As
//                                   behind a real front-end, the sessions stay with the back-end,
//                                   and a CreateSession for a path still held gets no answer.
//   Log()                           every portal call so far, with its options (a session's name
//                                   as session=NAME)
//   Sessions()                      the paths of the sessions it holds: as a real back-end, it
//                                   makes a session before it answers (late, never or wrongly)
//                                   and keeps it until it is told to close it
//   TakenKeys()                     every key the desktop took from a remote desktop session,
//                                   counted as mutter does: a press of a key that is down and a
//                                   release of one that is up are answered but ignored
//   HeldKeys()                      the keys down now
// Usage: fake_portal [--without=GlobalShortcuts] [--without=RemoteDesktop] [--forward-keys=SOCKET]
// With --forward-keys, the keysyms a remote desktop session is sent also reach the Wayland
// compositor at SOCKET through its virtual keyboard, as a real desktop's back-end delivers them:
// each key press with the modifiers held at that moment, answered once the compositor has handed
// it on (the releases are part of that press's chord).
// Prints "READY" once it owns its names; ends with the process that started it.
#include "FakePortalCommon.h"

#include "Platform/Wayland/WaylandConnection.h"
#include "Platform/Wayland/WaylandVirtualKeyboard.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <vector>

using namespace fakeportal;

namespace {

const QString kPortalName = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kControlName = QStringLiteral("org.vantrose.FakePortalControl");
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

QString senderElement(const QDBusMessage& message) {
    QString sender = message.service();
    if (sender.startsWith(u':')) sender.remove(0, 1);
    return sender.replace(u'.', u'_');
}

// The options as the log shows them; a session's name is shown as "session=NAME".
QString describe(const QVariantMap& options) {
    QStringList parts;
    for (auto it = options.cbegin(); it != options.cend(); ++it) {
        if (it.key() == QLatin1String("handle_token")) continue;
        if (it.key() == QLatin1String("session_handle_token")) {
            parts << "session=" + it.value().toString();
            continue;
        }
        parts << it.key() + "=" + it.value().toString();
    }
    return parts.join(u' ');
}

class FakePortal : public ScriptedPortal {
public:
    explicit FakePortal(QStringList without, std::unique_ptr<WaylandVirtualKeyboard> forward = {})
        : ScriptedPortal(kShortcuts, kRequest, kSession),
          m_without(std::move(without)),
          m_forward(std::move(forward)) {}

private:
    bool portalMessage(const QDBusMessage& message, const QString& interface, const QString& member) override {
        if (interface == kProperties && member == QLatin1String("Get")) return property(message);
        if ((interface == kShortcuts || interface == kRemoteDesktop) && message.path() == kPath) {
            if (m_without.contains(interface.section(u'.', -1)))
                return unknownMethod(message, QStringLiteral("No such interface"));
            return portalMethod(message, interface, member);
        }
        return unknownMethod(message, QStringLiteral("Unknown method ") + member);
    }

    bool property(const QDBusMessage& message) {
        const QString name = message.arguments().value(1).toString();
        QVariant value = uint(2);
        if (name == QLatin1String("AvailableDeviceTypes")) value = uint(7);
        return reply(message.createReply(QVariant::fromValue(QDBusVariant(value))));
    }

    bool portalMethod(const QDBusMessage& message, const QString& interface, const QString& member) {
        const QVariantList args = message.arguments();
        if (member.startsWith(QLatin1String("Notify"))) return notify(message, member);
        const bool isRequest = member == QLatin1String("CreateSession") || member == QLatin1String("BindShortcuts") ||
                               member == QLatin1String("SelectDevices") || member == QLatin1String("Start");
        if (!isRequest || args.isEmpty()) return unknownMethod(message, QStringLiteral("Unknown method ") + member);
        const QVariantMap options = qdbus_cast<QVariantMap>(args.last());
        const QString handle =
            kPath + "/request/" + senderElement(message) + "/" +
            options.value(QStringLiteral("handle_token"), QStringLiteral("t%1").arg(++m_counter)).toString();
        QString entry = member;
        if (member == QLatin1String("BindShortcuts")) entry += " " + describeShortcuts(args.value(1));
        const QString described = describe(options);
        if (!described.isEmpty()) entry += " " + described;
        m_log << entry;

        const QString how = mode(member);
        const bool creating = member == QLatin1String("CreateSession");
        const bool held = creating && sessionHeld(message);
        // As a real back-end, the session is made before the answer: one that answers late, never
        // or wrongly holds it all the same, until it is told to close it.
        const bool declined =
            how == QLatin1String("refuse") || how == QLatin1String("fail") || how == QLatin1String("error");
        if (creating && !held && !declined) m_sessions[sessionPath(message)] = Session{interface};
        if (how == QLatin1String("noreply") || held) {
            message.setDelayedReply(true);
            m_unanswered << message;  // kept, never answered
            return true;
        }
        if (how == QLatin1String("error"))
            return reply(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                  QStringLiteral("scripted failure")));
        if (how == QLatin1String("garbage-reply")) return reply(message.createReply(QStringLiteral("nonsense")));
        reply(message.createReply(QVariant::fromValue(QDBusObjectPath(handle))));
        if (how == QLatin1String("silent")) return true;
        if (how == QLatin1String("ask")) {
            m_asked.push_back({message, interface, member, handle});
            return true;
        }
        return respond(message, interface, member, handle, how);
    }

    bool respond(const QDBusMessage& message, const QString& interface, const QString& member, const QString& handle,
                 const QString& how) {
        QDBusMessage response = QDBusMessage::createSignal(handle, kRequest, QStringLiteral("Response"));
        if (how == QLatin1String("garbage-response")) {
            response << QStringLiteral("nonsense");
        } else if (how == QLatin1String("refuse")) {
            response << uint(1) << QVariantMap();
        } else if (how == QLatin1String("fail")) {
            response << uint(2) << QVariantMap();
        } else {
            response << uint(0) << QVariant::fromValue(results(message, interface, member, how));
        }
        return reply(response);
    }

    // The path of the session a CreateSession names.
    static QString sessionPath(const QDBusMessage& message) {
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().last());
        const QString token = options.value(QStringLiteral("session_handle_token")).toString();
        return kPath + "/session/" + senderElement(message) + "/" + token;
    }

    // A session left from before a restart already has the path this CreateSession names.
    bool sessionHeld(const QDBusMessage& message) const { return m_sessions.count(sessionPath(message)) > 0; }

    QVariantMap results(const QDBusMessage& message, const QString& interface, const QString& member,
                        const QString& how) {
        const QVariantList args = message.arguments();
        const QVariantMap options = qdbus_cast<QVariantMap>(args.last());
        const bool bad = how == QLatin1String("bad-results");
        if (member == QLatin1String("CreateSession")) {
            const QString session = sessionPath(message);
            if (bad) return {{QStringLiteral("session_handle"), 7}};
            // GlobalShortcuts sends the handle as a string, as its documentation says it always has.
            if (interface == kShortcuts) return {{QStringLiteral("session_handle"), session}};
            return {{QStringLiteral("session_handle"), QVariant::fromValue(QDBusObjectPath(session))}};
        }
        const QString session = args.value(0).value<QDBusObjectPath>().path();
        if (member == QLatin1String("BindShortcuts")) {
            if (bad) return {{QStringLiteral("shortcuts"), QStringLiteral("nonsense")}};
            QList<Shortcut> bound;
            if (how != QLatin1String("bind-none")) bound = bindAll(args.value(1));
            return {{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}};
        }
        if (member == QLatin1String("SelectDevices")) {
            if (m_sessions.count(session))
                m_sessions[session].devices = options.value(QStringLiteral("types"), 7u).toUInt();
            m_persist = options.value(QStringLiteral("persist_mode"), 0u).toUInt();
            return {};
        }
        // Start
        if (bad) return {{QStringLiteral("devices"), QStringLiteral("keyboard")}};
        const uint devices = how == QLatin1String("no-keyboard") ? 2u : m_sessions[session].devices;
        m_sessions[session].devices = devices;
        m_sessions[session].started = true;
        QVariantMap out{{QStringLiteral("devices"), devices}};
        if (m_persist > 0) out.insert(QStringLiteral("restore_token"), QStringLiteral("token-%1").arg(++m_counter));
        return out;
    }

    bool notify(const QDBusMessage& message, const QString& member) {
        const QString how = mode(member);
        if (how == QLatin1String("noreply")) {
            message.setDelayedReply(true);
            m_unanswered << message;
            return true;
        }
        if (m_overtaken) {
            const QDBusMessage press = *std::exchange(m_overtaken, std::nullopt);
            sendKey(message, member, how == QLatin1String("error"));
            return sendKey(press, press.member(), false);
        }
        if (how.startsWith(QLatin1String("overtaken:"))) {
            const QVariantList args = message.arguments();
            if (args.value(3).toUInt() != 0 && args.value(2).toString() == how.section(u':', 1)) {
                message.setDelayedReply(true);
                m_overtaken = message;
                return true;
            }
        }
        return sendKey(message, member, how == QLatin1String("error"));
    }

    // Into the compositor: a modifier is held until a key's press sends it along.
    bool deliverKeysym(uint32_t keysym, uint pressed) override {
        static const std::set<uint32_t> modifiers{XKB_KEY_Control_L, XKB_KEY_Control_R, XKB_KEY_Shift_L,
                                                  XKB_KEY_Shift_R,   XKB_KEY_Alt_L,     XKB_KEY_Alt_R,
                                                  XKB_KEY_Super_L,   XKB_KEY_Super_R};
        if (!m_forward || !pressed || modifiers.count(keysym)) return true;
        std::vector<uint32_t> held;
        for (const uint32_t modifier : modifiers)
            if (keysymHeld(modifier)) held.push_back(modifier);
        return m_forward->pressKeys(held, keysym, std::chrono::milliseconds(0));
    }

    bool scriptedControl(const QString& member, const QVariantList& arguments) override {
        if (member == QLatin1String("SendGarbageSignals")) {
            for (const char* name : {"Activated", "Deactivated"}) {
                QDBusMessage garbage = QDBusMessage::createSignal(kPath, kShortcuts, QLatin1String(name));
                garbage << QStringLiteral("activate");
                m_bus.send(garbage);
            }
        } else if (member == QLatin1String("CloseSessions")) {
            for (const auto& [path, session] : m_sessions) {
                QDBusMessage closed = QDBusMessage::createSignal(path, kSession, QStringLiteral("Closed"));
                closed << QVariantMap();
                m_bus.send(closed);
            }
            m_sessions.clear();
        } else if (member == QLatin1String("Answer")) {
            for (const Asked& asked : std::exchange(m_asked, {}))
                respond(asked.message, asked.interface, asked.member, asked.handle, arguments.value(0).toString());
        } else if (member == QLatin1String("Drop")) {
            m_bus.interface()->unregisterService(kPortalName);
        } else if (member == QLatin1String("Take")) {
            takeName(m_bus, kPortalName);
        } else {
            return false;
        }
        return true;
    }

    QStringList m_without;
    std::unique_ptr<WaylandVirtualKeyboard> m_forward;
    QList<QDBusMessage> m_unanswered;
    std::optional<QDBusMessage> m_overtaken;  // a press the next key call overtakes
    struct Asked {
        QDBusMessage message;
        QString interface, member, handle;
    };
    std::vector<Asked> m_asked;  // requests whose dialog waits for the test's answer
    uint m_persist = 0;
};

}  // namespace

int main(int argc, char** argv) {
    endWithParent();
    QCoreApplication app(argc, argv);
    registerTypes();
    QStringList without;
    QString forwardTo;
    for (const QString& arg : app.arguments().mid(1)) {
        if (arg.startsWith(QLatin1String("--without="))) without << arg.section(u'=', 1);
        if (arg.startsWith(QLatin1String("--forward-keys="))) forwardTo = arg.section(u'=', 1);
    }
    std::unique_ptr<WaylandVirtualKeyboard> forward;
    if (!forwardTo.isEmpty()) {
        auto connection = std::make_shared<WaylandConnection>(QStringLiteral("fake-portal-keys"));
        forward = std::make_unique<WaylandVirtualKeyboard>(connection);
        if (!connection->connect(forwardTo) || !forward->isAvailable()) {
            std::fprintf(stderr, "fake_portal: no virtual keyboard at %s\n", qPrintable(forwardTo));
            return 1;
        }
    }

    FakePortal portal(without, std::move(forward));
    return serve(app, "fake_portal", portal, {kControlName, kPortalName});
}
