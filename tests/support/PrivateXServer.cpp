#include "support/PrivateXServer.h"

#include "support/WaylandCompositors.h"

#include <QElapsedTimer>

#include <csignal>

namespace {

// The first line `process` writes to its standard output, without the line break; empty when it
// wrote none in time.
QByteArray firstLine(QProcess& process, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    QByteArray out;
    while (!out.contains('\n')) {
        if (clock.elapsed() > timeout.count() || process.state() != QProcess::Running) return {};
        process.waitForReadyRead(200);
        out += process.readAllStandardOutput();
    }
    return out.left(out.indexOf('\n')).trimmed();
}

}  // namespace

bool PrivateXServer::start(std::chrono::milliseconds timeout) {
    // Xvfb picks a free display itself and writes its number to standard output. Without -noreset
    // it resets when its last client leaves, and a client connecting during the reset (the
    // program's own display check is followed at once by the toolkit's connection) is refused.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start(QStringLiteral("Xvfb"),
                    {"-displayfd", "1", "-noreset", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
    if (!m_process.waitForStarted(int(timeout.count()))) return false;
    bool ok = false;
    const int number = firstLine(m_process, timeout).toInt(&ok);
    if (!ok) return false;
    m_display = QStringLiteral(":%1").arg(number);
    return true;
}

void PrivateXServer::kill() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.kill();
    m_process.waitForFinished(10000);
}

bool PrivateSessionBus::start(const QString& display, std::chrono::milliseconds timeout) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setStandardErrorFile(QProcess::nullDevice());
    // Its socket in the test's own folder, which goes with the test: the session's configuration
    // would put it in /tmp, where a bus ended at once (as a session ending does) leaves it behind.
    m_process.start(QStringLiteral("dbus-daemon"),
                    {"--session", "--nofork", "--print-address=1", "--address=unix:dir=" + TestEnvironment::root()});
    if (!m_process.waitForStarted(int(timeout.count()))) return false;
    m_address = QString::fromLocal8Bit(firstLine(m_process, timeout));
    return !m_address.isEmpty();
}

void PrivateSessionBus::kill() {
    if (m_process.state() == QProcess::NotRunning) return;
    const std::set<qint64> started = descendantsOf(m_process.processId());
    m_process.kill();
    for (const qint64 pid : started) ::kill(pid_t(pid), SIGKILL);
    m_process.waitForFinished(10000);
    endProcesses(started);
}
