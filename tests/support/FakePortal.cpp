#include "support/FakePortal.h"

#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace {

const QString kPortalName = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kControl = QStringLiteral("org.vantrose.FakePortalControl");

QString programPath() { return QStringLiteral(VANTROSE_BINARY_DIR "/tests/apps/fake_portal"); }

}  // namespace

FakePortal::FakePortal(const QStringList& arguments, const QString& busAddress)
    : m_arguments(arguments),
      m_busAddress(busAddress) {}

FakePortal::~FakePortal() {
    if (!m_process) return;
    m_process->kill();
    m_process->waitForFinished(5000);
    waitUntil([this] { return !portalOnBus(); });
}

QDBusConnection FakePortal::bus() const {
    if (m_busAddress.isEmpty()) return QDBusConnection::sessionBus();
    return QDBusConnection::connectToBus(m_busAddress, QStringLiteral("fake-portal ") + m_busAddress);
}

bool FakePortal::portalOnBus() const {
    const QDBusConnection connection = bus();
    return connection.isConnected() && connection.interface()->isServiceRegistered(kPortalName).value();
}

bool FakePortal::portalReachable() {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    const QDBusReply<QStringList> activatable = bus->call(QStringLiteral("ListActivatableNames"));
    return bus->isServiceRegistered(kPortalName).value() || !activatable.isValid() ||
           activatable.value().contains(kPortalName);
}

bool FakePortal::start() {
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!m_busAddress.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
        m_process->setProcessEnvironment(env);
    }
    m_process->start(programPath(), m_arguments);
    if (!m_process->waitForStarted(5000)) return false;
    const bool ready =
        waitUntil([this] { return m_process->canReadLine() || m_process->state() == QProcess::NotRunning; });
    return ready && m_process->readLine().trimmed() == "READY" && portalOnBus();
}

QStringList FakePortal::control(const QString& method, const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(kControl, QStringLiteral("/control"), kControl, method);
    call.setArguments(arguments);
    const QDBusMessage reply = bus().call(call, QDBus::Block, 5000);
    return reply.arguments().value(0).toStringList();
}

void FakePortal::setMode(const QString& method, const QString& mode) {
    control(QStringLiteral("SetMode"), {method, mode});
}
void FakePortal::activate(const QString& shortcutId) { control(QStringLiteral("Activate"), {shortcutId}); }
void FakePortal::deactivate(const QString& shortcutId) { control(QStringLiteral("Deactivate"), {shortcutId}); }
void FakePortal::sendGarbageSignals() { control(QStringLiteral("SendGarbageSignals")); }
void FakePortal::closeSessions() { control(QStringLiteral("CloseSessions")); }
void FakePortal::answer(const QString& mode) { control(QStringLiteral("Answer"), {mode}); }
void FakePortal::drop() { control(QStringLiteral("Drop")); }
void FakePortal::take() { control(QStringLiteral("Take")); }
QStringList FakePortal::log() { return control(QStringLiteral("Log")); }
QStringList FakePortal::sessions() { return control(QStringLiteral("Sessions")); }
QStringList FakePortal::takenKeys() { return control(QStringLiteral("TakenKeys")); }
QStringList FakePortal::heldKeys() { return control(QStringLiteral("HeldKeys")); }
