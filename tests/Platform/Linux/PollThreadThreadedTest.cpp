// The thread both display connections run on, over a pipe that stands in for the display's
// socket: the jobs, the wait on the connection's descriptors and the wait's deadline.
#include "Platform/Linux/PollThread.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A "display" whose socket is a pipe: the test writes events into it, the thread reads them.
class PipeConnection final : public AbstractPolledConnection {
public:
    PipeConnection() { EXPECT_EQ(::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK), 0); }
    ~PipeConnection() override {
        ::close(m_pipe[0]);
        ::close(m_pipe[1]);
    }
    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;

    void send(const std::string& bytes) const {
        ASSERT_EQ(::write(m_pipe[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Asks the loop to wake by itself once, `after` from the next wait on.
    void wakeIn(std::chrono::milliseconds after) { m_wakeIn = after.count(); }

    std::string received() const {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

    std::atomic<int> starts{0};
    std::atomic<int> endings{0};
    std::atomic<int> spuriousReads{0};  // the pipe said readable and held nothing
    std::atomic<bool> woke{false};      // a wait ended at its deadline

    void threadStarted() override { ++starts; }
    void beforeWait(std::vector<pollfd>& fds, PollThread::Clock::time_point& wakeAt) override {
        fds.push_back({m_pipe[0], POLLIN, 0});
        if (const long long ms = m_wakeIn.exchange(-1); ms >= 0) m_deadline = PollThread::Clock::now() + 1ms * ms;
        if (m_deadline) wakeAt = std::min(wakeAt, *m_deadline);
    }
    void afterWait(std::span<const pollfd> fds, bool waited) override {
        if (!waited) return;
        if (m_deadline && PollThread::Clock::now() >= *m_deadline) {
            m_deadline.reset();
            woke = true;
        }
        if (fds.size() != 1 || !(fds[0].revents & POLLIN)) return;
        char buffer[64];
        const ssize_t n = ::read(m_pipe[0], buffer, sizeof buffer);
        if (n <= 0) {
            ++spuriousReads;
            return;
        }
        std::lock_guard lock(m_mutex);
        m_received.append(buffer, size_t(n));
    }
    void threadEnding() override { ++endings; }

private:
    int m_pipe[2] = {-1, -1};
    std::atomic<long long> m_wakeIn{-1};
    std::optional<PollThread::Clock::time_point> m_deadline;  // the thread's own
    mutable std::mutex m_mutex;
    std::string m_received;
};

TEST(PollThreadTest, JobsRunOnTheThreadInOrderAndCallsWaitForTheirResult) {
    PipeConnection connection;
    PollThread thread(QStringLiteral("test-poll"), connection);
    ASSERT_TRUE(thread.start());
    std::vector<int> ran;  // touched on the thread only
    for (int i = 0; i < 200; ++i) thread.post([&ran, i] { ran.push_back(i); });
    const std::vector<int> seen = thread.call([&ran] { return ran; });
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[size_t(i)], i);

    EXPECT_FALSE(thread.isPollThread());
    EXPECT_TRUE(thread.call([&thread] { return thread.isPollThread(); }));
    // A job that asks the thread for more work gets it at once instead of waiting on itself.
    EXPECT_EQ(thread.call([&thread] { return thread.call([] { return 7; }) + 1; }), 8);
}

TEST(PollThreadTest, TheConnectionHearsItsOwnDescriptorAndNotTheWakeUps) {
    PipeConnection connection;
    PollThread thread(QStringLiteral("test-poll"), connection);
    ASSERT_TRUE(thread.start());
    connection.send("abc");
    ASSERT_TRUE(waitUntil([&] { return connection.received() == "abc"; }));
    // Jobs wake the loop through its own descriptor: none of it reaches the connection.
    for (int i = 0; i < 50; ++i) thread.call([] { return 0; });
    connection.send("de");
    ASSERT_TRUE(waitUntil([&] { return connection.received() == "abcde"; }));
    EXPECT_EQ(connection.spuriousReads.load(), 0);
}

TEST(PollThreadTest, TheConnectionsDeadlineEndsAWaitWithNothingElseToWakeIt) {
    PipeConnection connection;
    PollThread thread(QStringLiteral("test-poll"), connection);
    ASSERT_TRUE(thread.start());
    thread.call([&connection] {
        connection.wakeIn(50ms);
        return 0;
    });
    EXPECT_TRUE(waitUntil([&] { return connection.woke.load(); }));
}

TEST(PollThreadTest, StopRunsTheQueuedJobsAndTheThreadStartsAgain) {
    PipeConnection connection;
    PollThread thread(QStringLiteral("test-poll"), connection);
    // Not running: there is no thread to wait for, so the work runs here.
    EXPECT_FALSE(thread.call([&thread] { return thread.isPollThread(); }));
    EXPECT_EQ(thread.call([] { return 3; }), 3);

    ASSERT_TRUE(thread.start());
    EXPECT_TRUE(thread.isRunning());
    std::atomic<int> ran{0};
    std::atomic<int> endingsWhenLastRan{-1};
    for (int i = 0; i < 100; ++i) thread.post([&ran] { ++ran; });
    thread.post([&] { endingsWhenLastRan = connection.endings.load(); });
    thread.stop();
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(ran.load(), 100);
    EXPECT_EQ(endingsWhenLastRan.load(), 0);  // the connection ends after the last job
    EXPECT_EQ(connection.endings.load(), 1);
    thread.stop();  // harmless twice

    ASSERT_TRUE(thread.start());
    EXPECT_TRUE(thread.call([&thread] { return thread.isPollThread(); }));
    connection.send("again");
    EXPECT_TRUE(waitUntil([&] { return connection.received() == "again"; }));
    EXPECT_EQ(connection.starts.load(), 2);
}

}  // namespace
