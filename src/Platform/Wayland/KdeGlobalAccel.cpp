#include "Platform/Wayland/KdeGlobalAccel.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QKeySequence>

#include <QCoro/QCoroDBus>

namespace {

const QString kPath = QStringLiteral("/kglobalaccel");
const QString kInterface = QStringLiteral("org.kde.KGlobalAccel");
const QString kComponentInterface = QStringLiteral("org.kde.kglobalaccel.Component");

QCoro::Task<QDBusMessage> call(QString path, QString interface, QString method, QVariantList arguments,
                               std::chrono::milliseconds deadline) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(QString::fromLatin1(KdeGlobalAccel::service), path, interface, method);
    message.setArguments(arguments);
    const QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(message, int(deadline.count()));
    co_return co_await pending;
}

QString keyText(int combined) {
    return QKeySequence(QKeyCombination::fromCombined(combined)).toString(QKeySequence::PortableText);
}

}  // namespace

namespace KdeGlobalAccel {

bool onBus() {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(QString::fromLatin1(service)).value();
}

bool mayBeKde(const QString& currentDesktop) {
    const QStringList desktops = currentDesktop.split(u':', Qt::SkipEmptyParts);
    return desktops.isEmpty() || desktops.contains(QStringLiteral("KDE"), Qt::CaseInsensitive);
}

QCoro::Task<std::optional<QMap<QString, QString>>> activeKeys(QString component, std::chrono::milliseconds deadline) {
    auto finding = call(kPath, kInterface, QStringLiteral("getComponent"), {component}, deadline);
    const QDBusMessage found = co_await finding;
    if (found.type() != QDBusMessage::ReplyMessage || found.signature() != QLatin1String("o")) co_return std::nullopt;
    auto reading = call(found.arguments().at(0).value<QDBusObjectPath>().path(), kComponentInterface,
                        QStringLiteral("allShortcutInfos"), {}, deadline);
    const QDBusMessage infos = co_await reading;
    if (infos.type() != QDBusMessage::ReplyMessage || infos.signature() != QLatin1String("a(ssssssaiai)"))
        co_return std::nullopt;
    QMap<QString, QString> keys;
    const QDBusArgument list = infos.arguments().at(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        // The shortcut's unique and friendly names, its component's, its context's, then the keys
        // active now and the default ones.
        QString name, friendly, componentName, componentFriendly, context, contextFriendly;
        QList<int> active, defaults;
        list.beginStructure();
        list >> name >> friendly >> componentName >> componentFriendly >> context >> contextFriendly;
        list.beginArray();
        while (!list.atEnd()) {
            int key = 0;
            list >> key;
            active << key;
        }
        list.endArray();
        list.beginArray();
        while (!list.atEnd()) {
            int key = 0;
            list >> key;
        }
        list.endArray();
        list.endStructure();
        QString first;
        for (int key : std::as_const(active))
            if (key != 0 && first.isEmpty()) first = keyText(key);
        keys.insert(name, first);
    }
    list.endArray();
    co_return keys;
}

QCoro::Task<QStringList> components(std::chrono::milliseconds deadline) {
    auto listing = call(kPath, kInterface, QStringLiteral("allComponents"), {}, deadline);
    const QDBusMessage listed = co_await listing;
    QStringList names;
    if (listed.type() != QDBusMessage::ReplyMessage || listed.signature() != QLatin1String("ao")) co_return names;
    QList<QDBusObjectPath> paths;
    listed.arguments().at(0).value<QDBusArgument>() >> paths;
    for (const QDBusObjectPath& path : std::as_const(paths)) {
        auto naming = call(path.path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                           {kComponentInterface, QStringLiteral("uniqueName")}, deadline);
        const QDBusMessage named = co_await naming;
        if (named.type() == QDBusMessage::ReplyMessage && !named.arguments().isEmpty())
            names << named.arguments().at(0).value<QDBusVariant>().variant().toString();
    }
    co_return names;
}

QCoro::Task<> forgetComponent(QString component, std::chrono::milliseconds deadline) {
    auto reading = activeKeys(component, deadline);
    const std::optional<QMap<QString, QString>> shortcuts = co_await reading;
    if (!shortcuts) co_return;
    for (const QString& shortcut : shortcuts->keys()) {
        auto forgetting = call(kPath, kInterface, QStringLiteral("unregister"), {component, shortcut}, deadline);
        co_await forgetting;
    }
}

}  // namespace KdeGlobalAccel
