#include "support/KdeShortcuts.h"

#include "support/TestEnvironment.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>

using namespace std::chrono_literals;

namespace {

const QString kAccelService = QStringLiteral("org.kde.kglobalaccel");
const QString kAccelInterface = QStringLiteral("org.kde.KGlobalAccel");
const QString kComponentInterface = QStringLiteral("org.kde.kglobalaccel.Component");

bool nameOwned(const QString& name) {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value();
}

QDBusMessage accelCall(const QString& path, const QString& interface, const QString& method,
                       const QVariantList& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(kAccelService, path, interface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
}

QList<int> keyCodes(const QString& keys) {
    QList<int> codes;
    const QKeySequence sequence = QKeySequence::fromString(keys, QKeySequence::PortableText);
    for (int i = 0; i < sequence.count(); ++i) codes << sequence[i].toCombined();
    return codes;
}

// [component, action, component's friendly name, action's friendly name], as kglobalaccel names one.
QStringList actionId(const QString& component, const QString& action) { return {component, action, component, action}; }

}  // namespace

bool KdeShortcuts::installed() {
    return QFileInfo(QString::fromLatin1(backendPath)).isExecutable() &&
           QFileInfo(QString::fromLatin1(accelPath)).isExecutable();
}

KdeShortcuts::KdeShortcuts() {
    qDBusRegisterMetaType<QList<int>>();
    for (QProcess* process : {&m_accel, &m_backend}) process->setProcessChannelMode(QProcess::MergedChannels);
}

KdeShortcuts::~KdeShortcuts() {
    for (QProcess* process : {&m_backend, &m_accel}) {
        process->kill();
        process->waitForFinished(5000);
    }
}

QProcessEnvironment KdeShortcuts::environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", m_config.path());
    environment.insert("XDG_CURRENT_DESKTOP", "KDE");
    environment.insert("QT_QPA_PLATFORM", "xcb");
    return environment;
}

bool KdeShortcuts::start() {
    if (!startAccel()) return false;
    m_backend.setProcessEnvironment(environment());
    m_backend.start(QString::fromLatin1(backendPath), {});
    return waitUntil([] { return nameOwned(QString::fromLatin1(backendName)); }, testDeadline(20s));
}

bool KdeShortcuts::startAccel() {
    m_accel.setProcessEnvironment(environment());
    m_accel.start(QString::fromLatin1(accelPath), {});
    return waitUntil([] { return nameOwned(kAccelService); }, testDeadline(20s));
}

void KdeShortcuts::killAccel() {
    m_output += QString::fromUtf8(m_accel.readAll());
    m_accel.kill();
    m_accel.waitForFinished(5000);
    waitUntil([] { return !nameOwned(kAccelService); });
}

QString KdeShortcuts::output() {
    m_output += QString::fromUtf8(m_backend.readAll() + m_accel.readAll());
    return m_output;
}

QStringList KdeShortcuts::components() const {
    QStringList names;
    const QDBusMessage reply =
        accelCall(QStringLiteral("/kglobalaccel"), kAccelInterface, QStringLiteral("allComponents"));
    const QDBusArgument paths = reply.arguments().value(0).value<QDBusArgument>();
    QList<QDBusObjectPath> list;
    paths >> list;
    for (const QDBusObjectPath& path : std::as_const(list)) {
        const QDBusMessage name = accelCall(path.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                            QStringLiteral("Get"), {kComponentInterface, QStringLiteral("uniqueName")});
        names << name.arguments().value(0).value<QDBusVariant>().variant().toString();
    }
    return names;
}

QMap<QString, QString> KdeShortcuts::activeKeys(const QString& component) const {
    QMap<QString, QString> keys;
    const QDBusMessage path =
        accelCall(QStringLiteral("/kglobalaccel"), kAccelInterface, QStringLiteral("getComponent"), {component});
    if (path.type() != QDBusMessage::ReplyMessage) return keys;
    const QDBusMessage reply = accelCall(path.arguments().value(0).value<QDBusObjectPath>().path(), kComponentInterface,
                                         QStringLiteral("allShortcutInfos"));
    const QDBusArgument infos = reply.arguments().value(0).value<QDBusArgument>();
    infos.beginArray();
    while (!infos.atEnd()) {
        QString name, friendly, componentName, componentFriendly, context, contextFriendly;
        QList<int> active, defaults;
        infos.beginStructure();
        infos >> name >> friendly >> componentName >> componentFriendly >> context >> contextFriendly >> active >>
            defaults;
        infos.endStructure();
        QStringList written;
        for (int code : std::as_const(active))
            written << QKeySequence(QKeyCombination::fromCombined(code)).toString(QKeySequence::PortableText);
        keys.insert(name, written.join(u'\t'));
    }
    infos.endArray();
    return keys;
}

bool KdeShortcuts::setForeignShortcut(const QString& component, const QString& action, const QString& keys) const {
    const QDBusMessage reply =
        accelCall(QStringLiteral("/kglobalaccel"), kAccelInterface, QStringLiteral("setForeignShortcut"),
                  {actionId(component, action), QVariant::fromValue(keyCodes(keys))});
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool KdeShortcuts::holdKey(const QString& component, const QString& action, const QString& keys) const {
    const QStringList id = actionId(component, action);
    if (accelCall(QStringLiteral("/kglobalaccel"), kAccelInterface, QStringLiteral("doRegister"), {id}).type() !=
        QDBusMessage::ReplyMessage)
        return false;
    // SetPresent: the shortcut is active now, as a running program's is.
    const QDBusMessage reply = accelCall(QStringLiteral("/kglobalaccel"), kAccelInterface,
                                         QStringLiteral("setShortcut"), {id, QVariant::fromValue(keyCodes(keys)), 2u});
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

QString KdeShortcuts::config() const {
    QFile file(m_config.filePath(QStringLiteral("kglobalshortcutsrc")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString xdotoolKeys(const QString& trigger) {
    QStringList keys;
    for (const QString& part : trigger.split(u'+')) {
        const QString lower = part.toLower();
        keys << (lower == "meta" || lower == "logo" ? QStringLiteral("super") : lower);
    }
    return keys.join(u'+');
}
