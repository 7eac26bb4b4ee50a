// The audio server going away (a crash, a restart, the end of the session) at any moment of a
// capture: while it starts, while it records, while it stops, and while the process ends. On a
// PulseAudio server of the test's own, killed from another thread at varied moments; run under
// AddressSanitizer and ThreadSanitizer as well. Children are started with fork() and exec(), which
// ThreadSanitizer follows (it lost the order of locks after the toolkit's QProcess started one).
#include "Core/Audio/AudioEngine.h"
#include "Platform/Audio/PulseAudioClient.h"
#include "support/PrivateAudioServer.h"
#include "support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The client's own deadline for the server's answers, scaled like every wait: on a busy machine a
// server that just started may take longer than a quiet one's 3 s, and that is not a lost server.
const auto kClientDeadline = testDeadline(PulseAudioClient::kDeadline);
// A start or stop may wait for the server up to the client's deadline, never longer (but for the
// machine's own delay in getting back to the caller).
const auto kLongestCall = kClientDeadline + testDeadline(5s);

enum class Moment { WhileStarting, WhileRecording, WhileStopping };

const char* nameOf(Moment moment) {
    switch (moment) {
    case Moment::WhileStarting: return "while starting";
    case Moment::WhileRecording: return "while recording";
    case Moment::WhileStopping: return "while stopping";
    }
    return "";
}

// Kills the server's process from a thread of its own after `delay`.
class DelayedKill {
public:
    DelayedKill(qint64 pid, std::chrono::microseconds delay)
        : m_thread([pid, delay] {
              std::this_thread::sleep_for(delay);
              ::kill(pid_t(pid), SIGKILL);
          }) {}
    ~DelayedKill() { m_thread.join(); }
    DelayedKill(const DelayedKill&) = delete;
    DelayedKill& operator=(const DelayedKill&) = delete;

private:
    std::thread m_thread;
};

class AudioServerLossTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()) GTEST_SKIP() << "needs pulseaudio";
        server.useInThisProcess();
        PulseAudioClient::shared().setDeadline(kClientDeadline);
    }

    PrivateAudioServer server;
};

// Timed: a call that waited for a dead server without end would hang the test instead.
template <typename Call>
std::chrono::milliseconds timed(Call&& call) {
    QElapsedTimer timer;
    timer.start();
    call();
    return std::chrono::milliseconds(timer.elapsed());
}

// The recording program, started with fork() and exec(); its output comes through a pipe.
class Child {
public:
    Child(const QByteArray& program, const QList<QByteArray>& arguments) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        std::vector<char*> argv{const_cast<char*>(program.constData())};
        for (const QByteArray& argument : arguments) argv.push_back(const_cast<char*>(argument.constData()));
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::execv(program.constData(), argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        m_output = fds[0];
    }
    ~Child() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_output >= 0) ::close(m_output);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The first line it prints, within `deadline`.
    QByteArray firstLine(std::chrono::milliseconds deadline) {
        QByteArray line;
        QDeadlineTimer timer(deadline);
        while (!line.endsWith('\n') && !timer.hasExpired()) {
            pollfd fd{m_output, POLLIN, 0};
            if (::poll(&fd, 1, int(std::max<qint64>(timer.remainingTime(), 0))) <= 0) continue;
            char c = 0;
            if (::read(m_output, &c, 1) != 1) break;
            line += c;
        }
        return line.trimmed();
    }
    // Its wait status once it ended within `deadline`.
    std::optional<int> ended(std::chrono::milliseconds deadline) {
        QDeadlineTimer timer(deadline);
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) != m_pid) {
            if (timer.hasExpired()) return std::nullopt;
            QThread::msleep(5);
        }
        m_reaped = true;
        return status;
    }
    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
    int m_output = -1;
    bool m_reaped = false;
};

}  // namespace

// Each round: the server starts, a capture delivers audio, then the server is killed at a moment
// of the next capture's start, recording or stop, a little later each round, while another thread
// lists the devices. No call hangs or
// crashes, a start that meets the dead server fails with an error, and once the server is back
// the next capture delivers again.
TEST_F(AudioServerLossTest, CaptureStartsAndStopsWhileTheServerIsKilledAtAnyMoment) {
    AudioEngine engine(PulseAudioClient::shared());
    std::atomic<int> chunks{0};
    engine.onAudioChunk = [&chunks](const AudioChunk& chunk, float) {
        EXPECT_EQ(chunk.size(), AudioChunker::kChunkSize);
        ++chunks;
    };
    // Meanwhile another thread asks for the device list all the time, as the microphone lists
    // and the permission check do: callers that meet one another while the server comes and goes.
    std::atomic<bool> listing{true};
    std::thread lister([&listing] {
        while (listing.load()) (void)AudioEngine::listInputDevices(PulseAudioClient::shared());
    });
    const auto stopListing = qScopeGuard([&] {
        listing = false;
        lister.join();
    });
    const Moment moments[] = {Moment::WhileStarting, Moment::WhileRecording, Moment::WhileStopping};
    constexpr int kRounds = 18;
    for (int round = 0; round < kRounds; ++round) {
        const Moment moment = moments[round % 3];
        const auto delay = std::chrono::microseconds((round / 3) * 900);
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << nameOf(moment) << ", after " << delay.count()
                                        << " us");
        ASSERT_TRUE(server.start()) << server.log().toStdString();
        // The server is back: a capture delivers (the client connects again on its own).
        ASSERT_TRUE(waitUntil(
            [&] {
                try {
                    engine.startRecording();
                } catch (const AudioEngineError&) {
                    return false;
                }
                const int before = chunks.load();
                const bool flowing = waitUntil([&] { return chunks.load() > before + 2; }, testDeadline(3s));
                engine.stopRecording();
                return flowing;
            },
            testDeadline(30s)));

        const qint64 pid = server.pid();
        std::optional<DelayedKill> kill;
        if (moment == Moment::WhileStarting) kill.emplace(pid, delay);
        QString failure;
        const auto started = timed([&] {
            try {
                engine.startRecording();
            } catch (const AudioEngineError& error) {
                failure = error.localizedDescription();
            }
        });
        EXPECT_LT(started, kLongestCall);
        // Only a start the server's end met may fail.
        if (moment != Moment::WhileStarting) {
            EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
        }
        if (moment == Moment::WhileRecording) kill.emplace(pid, delay);
        waitUntil([] { return false; }, 20ms);
        if (moment == Moment::WhileStopping) kill.emplace(pid, delay);
        EXPECT_LT(timed([&] { engine.stopRecording(); }), kLongestCall);
        EXPECT_FALSE(engine.isRecording());
        kill.reset();
        server.kill();
        // With the server gone a start fails clearly and at once.
        EXPECT_LT(timed([&] { EXPECT_THROW(engine.startRecording(), AudioEngineError); }), kLongestCall);
    }
}

// A program that ends while it records and plays a sound, with the server killed around that
// moment (before, during or after the static objects' destructors tear the connection down):
// it ends with status 0 every time, without a sanitizer's report.
TEST_F(AudioServerLossTest, AProgramEndingWhileTheServerIsKilledEndsCleanly) {
    const QString program = QStringLiteral(VANTROSE_BINARY_DIR "/tests/apps/capture_cycle");
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    constexpr int kLifetimeMs = 150;
    constexpr int kRuns = 16;
    for (int run = 0; run < kRuns; ++run) {
        // From 10 ms before the program starts to end, to 35 ms after.
        const auto offset = std::chrono::milliseconds(kLifetimeMs - 10 + run * 3);
        SCOPED_TRACE(testing::Message() << "run " << run << ", server killed " << offset.count()
                                        << " ms after the capture started");
        ASSERT_TRUE(server.start()) << server.log().toStdString();
        Child child(program.toLocal8Bit(),
                    {QByteArray::number(kLifetimeMs), QByteArray::number(qint64(kClientDeadline.count()))});
        ASSERT_TRUE(child.started());
        ASSERT_EQ(child.firstLine(testDeadline(30s)), "recording");
        { DelayedKill kill(server.pid(), offset); }
        const std::optional<int> status = child.ended(testDeadline(30s));
        ASSERT_TRUE(status.has_value()) << "the program did not end";
        EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 0);
        server.kill();
        if (HasFailure()) break;
    }
}
