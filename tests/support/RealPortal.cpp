#include "support/RealPortal.h"

#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kPortalName = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kBackendControl = QStringLiteral("org.vantrose.FakePortalBackendControl");

// Services the front-end has the bus start for it. Their names are held here instead, so nothing
// is started whatever the bus's configuration (the front-end goes on without them): the documents
// portal would mount a file system in the runtime folder that outlives the test's desktop.
const QStringList kHelperServices{QStringLiteral("org.freedesktop.portal.Documents"),
                                  QStringLiteral("org.freedesktop.impl.portal.PermissionStore")};

uint ownerPid(const QString& name) {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus->isServiceRegistered(name).value()) return 0;
    return bus->servicePid(name).value();
}

}  // namespace

bool RealPortal::installed() { return QFileInfo(QString::fromLatin1(frontEndPath)).isExecutable(); }

RealPortal::RealPortal(QList<Backend> backends, QString desktop)
    : m_backends(std::move(backends)),
      m_desktop(std::move(desktop)) {
    for (const Backend& backend : std::as_const(m_backends)) {
        QStringList interfaces;
        for (const QString& interface : backend.interfaces)
            interfaces << QStringLiteral("org.freedesktop.impl.portal.") + interface;
        QFile file(m_folder.filePath(backend.name + QStringLiteral(".portal")));
        if (!file.open(QIODevice::WriteOnly)) continue;
        file.write(QStringLiteral("[portal]\nDBusName=%1\nInterfaces=%2\nUseIn=%3\n")
                       .arg(backend.dbusName, interfaces.join(u';'), m_desktop)
                       .toUtf8());
    }
}

RealPortal::~RealPortal() {
    kill();
    for (const QString& service : std::as_const(m_heldServices))
        QDBusConnection::sessionBus().interface()->unregisterService(service);
}

bool RealPortal::start() {
    kill();
    if (m_starts == 0) {
        for (const QString& service : kHelperServices) {
            const auto held = QDBusConnection::sessionBus().interface()->registerService(
                service, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
            if (held.isValid() && held.value() == QDBusConnectionInterface::ServiceRegistered)
                m_heldServices << service;
        }
    }
    m_process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"), m_folder.path());
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), m_desktop);
    m_process->setProcessEnvironment(environment);
    m_logPath = m_folder.filePath(QStringLiteral("front-end-%1.log").arg(++m_starts));
    m_process->setStandardOutputFile(m_logPath);
    m_process->setStandardErrorFile(m_logPath, QIODevice::Append);
    m_process->start(QString::fromLatin1(frontEndPath), {QStringLiteral("--replace"), QStringLiteral("--verbose")});
    if (!m_process->waitForStarted(5000)) return false;
    const auto pid = uint(m_process->processId());
    return waitUntil([&] { return ownerPid(kPortalName) == pid || m_process->state() == QProcess::NotRunning; },
                     testDeadline(std::chrono::seconds(20))) &&
           ownerPid(kPortalName) == pid;
}

void RealPortal::kill() {
    if (!m_process) return;
    const auto pid = uint(m_process->processId());
    m_process->kill();
    m_process->waitForFinished(5000);
    m_process.reset();
    waitUntil([pid] { return ownerPid(kPortalName) != pid; });
}

QString RealPortal::log() const {
    QFile file(m_logPath);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

FakePortalBackend::~FakePortalBackend() {
    if (!m_process) return;
    m_process->kill();
    m_process->waitForFinished(5000);
}

bool FakePortalBackend::start(bool withShortcutService) {
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments;
    if (withShortcutService) arguments << QStringLiteral("--kglobalaccel");
    m_process->start(QStringLiteral(VANTROSE_BINARY_DIR "/tests/apps/fake_portal_backend"), arguments);
    if (!m_process->waitForStarted(5000)) return false;
    const bool ready =
        waitUntil([this] { return m_process->canReadLine() || m_process->state() == QProcess::NotRunning; });
    return ready && m_process->readLine().trimmed() == "READY";
}

RealPortal::Backend FakePortalBackend::entry(const QStringList& interfaces) {
    return {QStringLiteral("vantrosetest"), QString::fromLatin1(busName), interfaces};
}

QStringList FakePortalBackend::control(const QString& method, const QVariantList& arguments) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kBackendControl, QStringLiteral("/control"), kBackendControl, method);
    call.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    return reply.arguments().value(0).toStringList();
}

void FakePortalBackend::setMode(const QString& method, const QString& mode) {
    control(QStringLiteral("SetMode"), {method, mode});
}
void FakePortalBackend::activate(const QString& shortcutId) { control(QStringLiteral("Activate"), {shortcutId}); }
void FakePortalBackend::deactivate(const QString& shortcutId) { control(QStringLiteral("Deactivate"), {shortcutId}); }
void FakePortalBackend::closeSessions(const QString& interface) {
    control(QStringLiteral("CloseSessions"), {interface});
}
QStringList FakePortalBackend::log() { return control(QStringLiteral("Log")); }
QStringList FakePortalBackend::takenKeys() { return control(QStringLiteral("TakenKeys")); }
QStringList FakePortalBackend::heldKeys() { return control(QStringLiteral("HeldKeys")); }
