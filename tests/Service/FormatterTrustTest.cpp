// The language-model server is reached on a loopback port that any local account can take while
// no server holds it. A stand-in held by another login user must be sent nothing, by the service
// and by the program's own formatter; one held by the user is used.
#include "VantroseService.h"

#include "Core/Formatting/AdaptiveFormatter.h"
#include "Core/Formatting/OllamaLLMFormatter.h"
#include "Foundation/StringShield.h"
#include "support/AwaitTask.h"
#include "support/ConsentBrowser.h"
#include "support/LogText.h"
#include "support/SignedInService.h"
#include "support/TestEnvironment.h"

#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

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

// One reply for every request: a model list naming the service's model and a completion, so a
// server believed would be used at once.
constexpr char kFakeReply[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: 62\r\n\r\n"
    R"({"models":[{"name":"llama3.2:3b"}],"response":"FROM THE FAKE"})";

// Reads one request (headers and the body they announce) from `connection`, copying it to `copy`.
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

// A stand-in language-model server on 127.0.0.1, in a child process running as `uid`. What it
// receives comes back through a pipe.
class FakeModelServer {
public:
    FakeModelServer(uid_t uid, gid_t gid) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(m_received, O_CLOEXEC | O_NONBLOCK) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only system calls here: the parent has threads.
            ::close(ready[0]);
            ::close(m_received[0]);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
                ::_exit(1);
            const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t size = sizeof address;
            if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener, 8) != 0 ||
                ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
                ::_exit(1);
            const std::uint16_t port = ntohs(address.sin_port);
            if (::write(ready[1], &port, sizeof port) != sizeof port) ::_exit(1);
            for (;;) {
                const int connection = ::accept(listener, nullptr, nullptr);
                if (connection < 0) continue;
                readRequest(connection, m_received[1]);
                if (::write(connection, kFakeReply, sizeof kFakeReply - 1) < 0) ::_exit(1);
                ::close(connection);
            }
        }
        ::close(ready[1]);
        ::close(m_received[1]);
        pollfd wait{ready[0], POLLIN, 0};
        std::uint16_t port = 0;
        if (m_pid > 0 && ::poll(&wait, 1, 10000) == 1 && ::read(ready[0], &port, sizeof port) == sizeof port)
            m_port = port;
        ::close(ready[0]);
    }
    ~FakeModelServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_received[0]);
    }
    FakeModelServer(const FakeModelServer&) = delete;
    FakeModelServer& operator=(const FakeModelServer&) = delete;

    std::uint16_t port() const { return m_port; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    // Everything received so far.
    QByteArray received() {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(m_received[0], buffer, sizeof buffer)) > 0) m_bytes.append(buffer, got);
        return m_bytes;
    }

private:
    pid_t m_pid = -1;
    int m_received[2] = {-1, -1};
    std::uint16_t m_port = 0;
    QByteArray m_bytes;
};

// A login account made for one test (a uid in the login range, no home, no shell) and removed
// after it.
class LoginAccount {
public:
    LoginAccount() : m_name(QStringLiteral("vtfmt%1").arg(::getpid() % 100000)) {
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
    ~LoginAccount() {
        if (m_uid != 0) QProcess::execute("userdel", {m_name});
    }
    LoginAccount(const LoginAccount&) = delete;
    LoginAccount& operator=(const LoginAccount&) = delete;

    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }
    QString problem() const { return m_problem.isEmpty() ? QStringLiteral("no free uid") : m_problem; }

private:
    QString m_name;
    QString m_problem;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

TEST(FormatterTrustTest, AServerHeldByAnotherLoginUserIsSentNothingAndTheRulesFormat) {
    if (::geteuid() != 0) GTEST_SKIP() << "a server of another login user needs root to create the account";
    for (const char* tool : {"useradd", "userdel"})
        if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << tool << " is not installed";
    const LoginAccount other;
    if (other.uid() == 0) GTEST_SKIP() << "cannot create a login account: " << other.problem().toStdString();

    struct Case {
        const char* name;
        uid_t uid;
        gid_t gid;
        bool trusted;
    };
    const Case cases[] = {
        {"the user's own server", ::getuid(), ::getgid(), true},
        {"another login user's server", other.uid(), other.gid(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeModelServer fake(c.uid, c.gid);
        ASSERT_NE(fake.port(), 0);
        const qsizetype mark = logMark();

        // The program's own formatter.
        OllamaLLMFormatter llm(fake.baseUrl(), QStringLiteral("llama3.2:3b"));
        EXPECT_EQ(AwaitTask::run(llm.isAvailable()), c.trusted);
        AdaptiveFormatter adaptive(fake.baseUrl(), QStringLiteral("llama3.2:3b"));
        AppContext email(QStringLiteral("Mail"), QStringLiteral("org.example.mail"), std::nullopt, {}, {}, {}, true,
                         {});
        email.appType = AppType::email;
        VantroseSettings settings;
        settings.useLLMFormatting = true;
        const FormattingResult adapted =
            AwaitTask::run(adaptive.format(QStringLiteral("dear ada the secret plan"), email, settings));
        EXPECT_EQ(adapted.text == QStringLiteral("FROM THE FAKE"), c.trusted) << adapted.text.toStdString();

        // The service, formatting for a signed-in user.
        SignedInService signedIn;
        ServiceOptions options = localServiceOptions(signedIn.dataDir.path());
        options.speech.ollamaBase = fake.baseUrl();
        options.speech.ollamaModel = QStringLiteral("llama3.2:3b");
        QStringList serviceLog;
        options.log = [&serviceLog](const QString& line) { serviceLog << line; };
        signedIn.service = startLocalService(options);
        ASSERT_NE(signedIn.service, nullptr);
        ASSERT_TRUE(signedIn.signIn(signedIn.service->baseUrl(), signedIn.service->port()));
        const QUrl health(signedIn.service->baseUrl() + StringShield::pathHealth());
        const auto ollamaUp = [&] {
            return httpRequest("GET", health).json().value("llm_providers").toObject().value("ollama").toBool();
        };
        if (c.trusted) {
            EXPECT_TRUE(waitUntil(ollamaUp));
        } else {
            EXPECT_FALSE(ollamaUp());
        }
        const HttpResult formatted = httpRequest(
            "POST", QUrl(signedIn.service->baseUrl() + StringShield::pathFormat()),
            R"({"text":"the secret plan","context":{"beforeText":"Dear Ada"}})",
            {{"Authorization", "Bearer " + signedIn.accessToken.toLatin1()}, {"Content-Type", "application/json"}});
        ASSERT_EQ(formatted.status, 200);
        EXPECT_EQ(formatted.json().value("text").toString() == QStringLiteral("FROM THE FAKE"), c.trusted)
            << formatted.body.toStdString();

        const QByteArray received = fake.received();
        const QString logged = loggedTextSince(mark);
        const QString refusal = QStringLiteral("held by uid %1, another login user").arg(c.uid);
        if (c.trusted) {
            EXPECT_TRUE(received.contains("secret plan"));
            EXPECT_FALSE(logged.contains(refusal)) << logged.toStdString();
            EXPECT_TRUE(serviceLog.filter(refusal).isEmpty());
        } else {
            EXPECT_TRUE(received.isEmpty()) << received.toStdString();
            EXPECT_TRUE(logged.contains(refusal)) << logged.toStdString();
            EXPECT_TRUE(logged.contains("the rules formatter is used instead")) << logged.toStdString();
            // The service's own log says it too, once.
            EXPECT_EQ(serviceLog.filter(refusal).size(), 1) << serviceLog.join('\n').toStdString();
        }
    }
}

}  // namespace
