#include "support/PrivateAudioServer.h"

#include "support/ExecStrings.h"
#include "support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <vector>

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
    QFile file(m_folder.path() + "/server.log");
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

qint64 PrivateAudioServer::pid() const { return m_pid; }

bool PrivateAudioServer::running() const { return m_pid > 0 && ::kill(m_pid, 0) == 0; }

bool PrivateAudioServer::start(std::chrono::milliseconds deadline) {
    kill();
    const QString folder = m_folder.path();
    QFile::remove(folder + "/native");
    QStringList arguments{"pulseaudio",          "-n",
                          "--daemonize=no",      "--use-pid-file=no",
                          "--exit-idle-time=-1", "--disallow-module-loading",
                          "--log-target=stderr", "--load=module-null-sink sink_name=spk"};
    if (m_microphone == Microphone::Tone)
        arguments.append("--load=module-sine-source source_name=tone rate=16000 frequency=440");
    else if (m_microphone == Microphone::Fifo)
        arguments.append("--load=module-pipe-source source_name=mic format=s16le rate=16000 channels=1 file=" +
                         micFifo());
    // The socket last: modules load in order, so a server that accepts clients already has its
    // microphone (a client let in before it would find none).
    arguments.append("--load=module-native-protocol-unix auth-anonymous=1 socket=" + folder + "/native");
    // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
    const ExecStrings argv(arguments);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", folder);
    env.insert("HOME", folder);
    env.remove("PULSE_SERVER");
    // Off the session bus: the test desktop's server holds PulseAudio's name there, and a second
    // server that cannot take it ends.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    env.remove("DISPLAY");
    const ExecStrings envp(env.toStringList());
    const QByteArray logPath = (folder + "/server.log").toLocal8Bit();
    // A plain fork and exec, not QProcess: ThreadSanitizer follows fork() but not the toolkit's
    // way of starting a child.
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int log = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (log >= 0) {
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
        }
        ::execvpe("pulseaudio", argv.data(), envp.data());
        ::_exit(127);
    }
    m_pid = pid;
    QDeadlineTimer timer(deadline);
    while (!accepts(folder + "/native")) {
        if (timer.hasExpired() || ::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            if (!timer.hasExpired()) m_pid = 0;  // already reaped
            kill();
            return false;
        }
        QThread::msleep(5);
    }
    return true;
}

void PrivateAudioServer::kill() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = 0;
}
