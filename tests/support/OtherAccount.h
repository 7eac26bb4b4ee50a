#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <array>
#include <cstdint>

// A login account made for one test (a uid in the login range, no home, no shell) and removed
// after it. Needs root and useradd; uid() is 0 when it could not be made (problem() says why).
class LoginAccount {
public:
    explicit LoginAccount(const QString& prefix = QStringLiteral("vtacct"));
    ~LoginAccount();
    LoginAccount(const LoginAccount&) = delete;
    LoginAccount& operator=(const LoginAccount&) = delete;

    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }
    QString problem() const { return m_problem.isEmpty() ? QStringLiteral("no free uid") : m_problem; }
    // Why a test that needs such an account cannot run here, or empty when it can.
    static QString unavailable();

private:
    QString m_name;
    QString m_problem;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

// Who holds a listening socket in a table of cases: the user (trusted) or another login account.
struct ListenerOwner {
    const char* name;
    uid_t uid;
    gid_t gid;
    bool trusted;
};
// The user, then `other` under `othersName`.
std::array<ListenerOwner, 2> userAndOther(const LoginAccount& other, const char* othersName);

// A server in a child process running as `uid`, listening on `address` (numeric, IPv4 or IPv6)
// and `port` (0: any free one). It answers every request it reads (its headers and the body they
// announce) with `reply` and closes the connection; what it receives comes back through a pipe.
class ForeignListener {
public:
    ForeignListener(uid_t uid, gid_t gid, const QByteArray& reply, const QString& address = QStringLiteral("127.0.0.1"),
                    std::uint16_t port = 0);
    ~ForeignListener();
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

    // 0 when it could not listen.
    std::uint16_t port() const { return m_port; }
    QString baseUrl() const;
    // Everything received so far.
    QByteArray received();

private:
    pid_t m_pid = -1;
    int m_received[2] = {-1, -1};
    std::uint16_t m_port = 0;
    QString m_address;
    QByteArray m_bytes;
};
