#include "support/OtherAccount.h"

#include "support/TestEnvironment.h"

#include <QProcess>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

using namespace std::chrono_literals;

// Reads one request (headers and the body they announce) from `connection`, copying it to `copy`.
// Only system calls: it runs in a child forked from a process with threads.
void readRequest(int connection, int copy) {
    static char request[65536];
    size_t size = 0;
    for (;;) {
        const ssize_t got = ::read(connection, request + size, sizeof request - size);
        if (got <= 0) return;
        if (::write(copy, request + size, static_cast<size_t>(got)) < 0) return;
        size += static_cast<size_t>(got);
        const char* end = static_cast<const char*>(::memmem(request, size, "\r\n\r\n", 4));
        if (end == nullptr) continue;
        const char* length = static_cast<const char*>(::memmem(request, size, "Content-Length:", 15));
        const size_t body = length != nullptr && length < end ? std::strtoul(length + 15, nullptr, 10) : 0;
        if (size >= static_cast<size_t>(end + 4 - request) + body || size == sizeof request) return;
    }
}

}  // namespace

LoginAccount::LoginAccount(const QString& prefix) : m_name(prefix + QString::number(::getpid() % 100000)) {
    for (uid_t uid = 2700; uid < 2800 && m_uid == 0; ++uid) {
        if (::getpwuid(uid) != nullptr) continue;
        QProcess add;
        add.start("useradd", {"-M", "-u", QString::number(uid), "-s", "/bin/false", m_name});
        if (!add.waitForFinished(int(testDeadline(30s).count())) || add.exitCode() != 0) {
            m_problem = QString::fromLocal8Bit(add.readAllStandardError()).trimmed() + add.errorString();
            return;
        }
        const passwd* entry = ::getpwnam(m_name.toLocal8Bit().constData());
        if (entry == nullptr) return;
        m_uid = entry->pw_uid;
        m_gid = entry->pw_gid;
    }
}

LoginAccount::~LoginAccount() {
    if (m_uid != 0) QProcess::execute("userdel", {m_name});
}

std::array<ListenerOwner, 2> userAndOther(const LoginAccount& other, const char* othersName) {
    return {{{"the user's own server", ::getuid(), ::getgid(), true}, {othersName, other.uid(), other.gid(), false}}};
}

QString LoginAccount::unavailable() {
    if (::geteuid() != 0) return QStringLiteral("another login account needs root to be created");
    for (const char* tool : {"useradd", "userdel"})
        if (QStandardPaths::findExecutable(tool).isEmpty()) return QString::fromLatin1(tool) + " is not installed";
    return {};
}

ForeignListener::ForeignListener(uid_t uid, gid_t gid, const QByteArray& reply, const QString& address,
                                 std::uint16_t port)
    : m_address(address) {
    sockaddr_storage where{};
    socklen_t whereSize = 0;
    const QByteArray text = address.toLatin1();
    if (auto* in = reinterpret_cast<sockaddr_in*>(&where); ::inet_pton(AF_INET, text.constData(), &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        whereSize = sizeof(sockaddr_in);
    } else if (auto* in6 = reinterpret_cast<sockaddr_in6*>(&where);
               ::inet_pton(AF_INET6, text.constData(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        whereSize = sizeof(sockaddr_in6);
    } else {
        return;
    }
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(m_received, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        // Only system calls here: the parent has threads.
        ::close(ready[0]);
        ::close(m_received[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(1);
        const int listener = ::socket(where.ss_family, SOCK_STREAM, 0);
        const int on = 1;
        if (where.ss_family == AF_INET6) ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        socklen_t size = whereSize;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&where), size) != 0 || ::listen(listener, 64) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&where), &size) != 0)
            ::_exit(1);
        const std::uint16_t bound =
            ntohs(where.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&where)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&where)->sin6_port);
        if (::write(ready[1], &bound, sizeof bound) != sizeof bound) ::_exit(1);
        for (;;) {
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection < 0) continue;
            readRequest(connection, m_received[1]);
            if (::write(connection, reply.constData(), static_cast<size_t>(reply.size())) < 0) ::_exit(1);
            ::close(connection);
        }
    }
    ::close(ready[1]);
    ::close(m_received[1]);
    m_received[1] = -1;
    pollfd wait{ready[0], POLLIN, 0};
    std::uint16_t bound = 0;
    if (m_pid > 0 && ::poll(&wait, 1, int(testDeadline(10s).count())) == 1 &&
        ::read(ready[0], &bound, sizeof bound) == sizeof bound)
        m_port = bound;
    ::close(ready[0]);
}

ForeignListener::~ForeignListener() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_received[0] >= 0) ::close(m_received[0]);
}

QString ForeignListener::baseUrl() const {
    const QString host =
        m_address.contains(QLatin1Char(':')) ? QLatin1Char('[') + m_address + QLatin1Char(']') : m_address;
    return QStringLiteral("http://%1:%2").arg(host).arg(m_port);
}

QByteArray ForeignListener::received() {
    char buffer[4096];
    ssize_t got = 0;
    while (m_received[0] >= 0 && (got = ::read(m_received[0], buffer, sizeof buffer)) > 0) m_bytes.append(buffer, got);
    return m_bytes;
}
