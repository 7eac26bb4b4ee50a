#include "support/PrivateAudioServer.h"

#include "support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

// True once something accepts connections on the socket at `path`.
bool accepts(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = path.toLocal8Bit();
    if (bytes.size() >= qsizetype(sizeof address.sun_path)) {
        ::close(fd);
        return false;
    }
    std::memcpy(address.sun_path, bytes.constData(), std::size_t(bytes.size()));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

PrivateAudioServer::PrivateAudioServer(Microphone microphone)
    : m_microphone(microphone),
      m_folder(TestEnvironment::root() + "/pulse-XXXXXX") {
    QFile config(clientConfig());
    if (config.open(QIODevice::WriteOnly)) config.write("autospawn = no\n");
}

PrivateAudioServer::~PrivateAudioServer() { kill(); }

QString PrivateAudioServer::address() const { return "unix:" + m_folder.path() + "/native"; }

QString PrivateAudioServer::micFifo() const { return m_folder.path() + "/mic.fifo"; }

QString PrivateAudioServer::clientConfig() const { return m_folder.path() + "/client.conf"; }

void PrivateAudioServer::useInThisProcess() const {
    qputenv("PULSE_SERVER", address().toLocal8Bit());
    qputenv("PULSE_CLIENTCONFIG", clientConfig().toLocal8Bit());
}

QString PrivateAudioServer::log() const {
    return m_log + (m_process ? QString::fromLocal8Bit(m_process->readAll()) : QString());
}

qint64 PrivateAudioServer::pid() const { return m_process ? m_process->processId() : 0; }

bool PrivateAudioServer::running() const { return m_process && m_process->state() == QProcess::Running; }

bool PrivateAudioServer::start(std::chrono::milliseconds deadline) {
    kill();
    const QString folder = m_folder.path();
    QFile::remove(folder + "/native");
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", folder);
    env.insert("HOME", folder);
    env.remove("PULSE_SERVER");
    // Off the session bus: the test desktop's server holds PulseAudio's name there, and a second
    // server that cannot take it ends.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    env.remove("DISPLAY");
    m_process->setProcessEnvironment(env);
    m_process->start("pulseaudio", {"-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
                                    "--disallow-module-loading", "--log-target=stderr",
                                    "--load=module-native-protocol-unix auth-anonymous=1 socket=" + folder + "/native",
                                    "--load=module-null-sink sink_name=spk",
                                    m_microphone == Microphone::Tone
                                        ? "--load=module-sine-source source_name=tone rate=16000 frequency=440"
                                        : "--load=module-pipe-source source_name=mic format=s16le rate=16000 "
                                          "channels=1 file=" +
                                              micFifo()});
    if (!m_process->waitForStarted(int(deadline.count()))) return false;
    QDeadlineTimer timer(deadline);
    while (!accepts(folder + "/native")) {
        if (timer.hasExpired() || m_process->state() != QProcess::Running) {
            kill();  // and keep what it said
            return false;
        }
        QThread::msleep(5);
    }
    return true;
}

void PrivateAudioServer::kill() {
    if (!m_process) return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(10000);
    }
    m_log += QString::fromLocal8Bit(m_process->readAll());
    m_process.reset();
}
