#include "FormatQueue.h"

#include <QPointer>

#include <algorithm>
#include <utility>

FormatQueue::FormatQueue(int atOnce, int perAccount, QObject* parent)
    : QObject(parent),
      m_atOnce(std::max(1, atOnce)),
      m_perAccount(std::max(1, perAccount)) {}

bool FormatQueue::enqueue(const QString& account, const RequestClient& client, Work work) {
    if (client.hungUp()) return true;  // nobody to answer: nothing to do
    if (m_byAccount.value(account) >= m_perAccount) {
        // Clients that hung up may not have been heard of yet: their places go first.
        for (auto it = m_waiting.begin(); it != m_waiting.end();) {
            if (it->account != account || !it->client.hungUp()) {
                ++it;
                continue;
            }
            it = m_waiting.erase(it);
            forget(account);
        }
        if (m_byAccount.value(account) >= m_perAccount) return false;
    }
    ++m_byAccount[account];
    const std::uint64_t id = m_nextId++;
    m_waiting.push_back(Job{id, account, client, std::move(work)});
    // A client that hangs up while its request waits gives its place back at once.
    client.whenGone(this, [this, id] {
        const auto it = std::find_if(m_waiting.begin(), m_waiting.end(), [id](const Job& job) { return job.id == id; });
        if (it == m_waiting.end()) return;  // started, or over
        const QString owner = it->account;
        m_waiting.erase(it);
        forget(owner);
    });
    startNext();
    return true;
}

void FormatQueue::startNext() {
    while (m_running < m_atOnce && !m_waiting.empty()) {
        Job job = std::move(m_waiting.front());
        m_waiting.pop_front();
        if (job.client.hungUp()) {
            forget(job.account);
            continue;
        }
        ++m_running;
        (void)run(std::move(job));
    }
}

QCoro::Task<void> FormatQueue::run(Job job) {
    QPointer<FormatQueue> self(this);
    co_await job.work();
    if (!self) co_return;
    --m_running;
    forget(job.account);
    startNext();
}

void FormatQueue::forget(const QString& account) {
    if (--m_byAccount[account] <= 0) m_byAccount.remove(account);
}
