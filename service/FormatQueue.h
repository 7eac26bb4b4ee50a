#pragma once

#include "RequestClient.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <deque>
#include <functional>

// The formatting that requests to the formatting route ask for, apart from a dictation's own
// (a stream's commit, a transcription), which never waits here: at most `atOnce` run together, in
// the order they came, and one account has at most `perAccount` waiting or running. A request
// whose client hung up is dropped before it starts and makes room at once, so clients that send
// requests and go cannot keep the user's next one waiting.
class FormatQueue : public QObject {
    Q_OBJECT
public:
    FormatQueue(int atOnce, int perAccount, QObject* parent = nullptr);

    using Work = std::function<QCoro::Task<void>()>;
    // Runs `work` once a place is free and `client` is still there. False, and nothing is kept,
    // when `account` already has as many as it may.
    bool enqueue(const QString& account, const RequestClient& client, Work work);

    int waiting() const { return int(m_waiting.size()); }
    int running() const { return m_running; }

private:
    struct Job {
        std::uint64_t id = 0;
        QString account;
        RequestClient client;
        Work work;
    };
    void startNext();
    QCoro::Task<void> run(Job job);
    void forget(const QString& account);

    const int m_atOnce;
    const int m_perAccount;
    std::deque<Job> m_waiting;
    int m_running = 0;
    QHash<QString, int> m_byAccount;  // waiting or running
    std::uint64_t m_nextId = 1;
};
