#pragma once

#include <QString>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

// The display connection's side of a PollThread's loop; every call comes on that thread.
class AbstractPolledConnection {
public:
    virtual ~AbstractPolledConnection() = default;
    // First thing on a new thread.
    virtual void threadStarted() {}
    // Before each wait, after the jobs: handle the events already read, send what is queued and
    // append the descriptors to wait on to `fds`. The wait ends by `wakeAt` at the latest.
    virtual void beforeWait(std::vector<pollfd>& fds, std::chrono::steady_clock::time_point& wakeAt) = 0;
    // After the wait: the descriptors beforeWait appended, with what happened to them. `waited`
    // is false when the wait itself failed (a signal): then their events mean nothing.
    virtual void afterWait(std::span<const pollfd> fds, bool waited) = 0;
    // Last thing on the thread, after the jobs queued before stop() ran.
    virtual void threadEnding() {}

protected:
    AbstractPolledConnection() = default;
    AbstractPolledConnection(const AbstractPolledConnection&) = default;
    AbstractPolledConnection& operator=(const AbstractPolledConnection&) = default;
};

// The thread that serves one display connection (X11 or Wayland): it runs the jobs handed to it,
// in order, and between them waits on the connection's socket, woken by an eventfd when a job
// arrives. Everything that talks to the display happens there, so no other thread ever waits on
// the display server or on another client. What the connection does with its socket (reading and
// dispatching events, flushing, noticing that it broke) is its own: AbstractPolledConnection.
class PollThread {
public:
    using Clock = std::chrono::steady_clock;

    // `connection` outlives the thread: its owner stops the thread before it goes.
    PollThread(QString name, AbstractPolledConnection& connection);
    ~PollThread();
    PollThread(const PollThread&) = delete;
    PollThread& operator=(const PollThread&) = delete;

    // Starts the thread; false when it could not be made. Harmless while it runs.
    bool start();
    // Runs the jobs already queued, then ends and joins the thread. Harmless when it is not
    // running; never from the thread itself.
    void stop();

    // Started and not yet stopped; true already before the thread's first call of the connection.
    bool isRunning() const { return m_running.load(); }
    bool isPollThread() const { return std::this_thread::get_id() == m_threadId.load(); }
    const QString& name() const { return m_name; }

    // Queues `job` for the thread, which it wakes. Jobs queued while it is not running wait for
    // the next start.
    void post(std::function<void()> job);

    // Runs `fn` on the thread and returns its result; inline on the thread itself, and inline
    // when the thread is not running (there is no other to wait for).
    template <typename F>
    auto call(F&& fn) -> decltype(fn()) {
        using R = decltype(fn());
        if (isPollThread() || !isRunning()) return fn();
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
        auto result = task->get_future();
        post([task] { (*task)(); });
        return result.get();
    }

private:
    void run();
    void wake();

    QString m_name;
    AbstractPolledConnection& m_connection;
    std::thread m_thread;
    std::atomic<std::thread::id> m_threadId{};
    std::atomic<bool> m_running{false};
    std::atomic<int> m_wakeFd{-1};
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
};
