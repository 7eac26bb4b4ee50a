#include "Platform/Linux/PollThread.h"

#include "Foundation/ThreadName.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace {

int pollTimeout(PollThread::Clock::time_point wakeAt) {
    if (wakeAt == PollThread::Clock::time_point::max()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - PollThread::Clock::now());
    return int(std::clamp<long long>(left.count(), 0, 60'000));
}

}  // namespace

PollThread::PollThread(QString name, AbstractPolledConnection& connection)
    : m_name(std::move(name)),
      m_connection(connection) {}

PollThread::~PollThread() { stop(); }

bool PollThread::start() {
    if (m_thread.joinable()) return true;
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return false;
    m_wakeFd = fd;
    m_running = true;
    m_thread = std::thread([this] {
        m_threadId = std::this_thread::get_id();
        nameCurrentThread(m_name);
        run();
    });
    return true;
}

void PollThread::stop() {
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        wake();
        m_thread.join();
        m_threadId = std::thread::id{};
        m_stopping = false;
    }
    m_running = false;
    if (const int fd = m_wakeFd.exchange(-1); fd >= 0) ::close(fd);
}

void PollThread::post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    wake();
}

void PollThread::wake() {
    const uint64_t one = 1;
    if (const int fd = m_wakeFd.load(); fd >= 0) (void)!::write(fd, &one, sizeof one);
}

void PollThread::run() {
    m_connection.threadStarted();
    std::vector<pollfd> fds;
    for (;;) {
        std::deque<std::function<void()>> jobs;
        bool stopping = false;
        {
            std::lock_guard lock(m_mutex);
            jobs.swap(m_jobs);
            stopping = m_stopping;
        }
        for (auto& job : jobs) job();
        // The loop ends only when asked to: callers wait on it for their jobs.
        if (stopping) break;

        fds.assign(1, pollfd{m_wakeFd.load(), POLLIN, 0});
        auto wakeAt = Clock::time_point::max();
        m_connection.beforeWait(fds, wakeAt);
        const bool waited = ::poll(fds.data(), nfds_t(fds.size()), pollTimeout(wakeAt)) >= 0;
        if (waited && (fds[0].revents & POLLIN)) {
            uint64_t value = 0;
            (void)!::read(fds[0].fd, &value, sizeof value);
        }
        m_connection.afterWait(std::span<const pollfd>(fds).subspan(1), waited);
    }
    m_connection.threadEnding();
}
