// The audio server going away (a crash, a restart, the end of the session) at any moment of a
// capture: while it starts, while it records, while it stops, and while the process ends. On a
// PulseAudio server of the test's own, killed from another thread at varied moments; run under
// AddressSanitizer as well.
#include "Core/Audio/AudioEngine.h"
#include "support/PrivateAudioServer.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A start or stop may wait for the server up to the client's deadline, never longer.
constexpr auto kLongestCall = PulseAudioClient::kDeadline + 5s;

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
#if defined(__SANITIZE_THREAD__)
        // With libpulse's loop running, ThreadSanitizer lost the order of locks it otherwise sees
        // (the logger's queue was reported racing under its own mutex): its reports here are noise.
        GTEST_SKIP() << "ThreadSanitizer does not follow libpulse's main loop";
#endif
        server.useInThisProcess();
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

}  // namespace

// Each round: the server starts, a capture delivers audio, then the server is killed at a moment
// of the next capture's start, recording or stop, a little later each round, while another thread
// lists the devices. No call hangs or
// crashes, a start that meets the dead server fails with an error, and once the server is back
// the next capture delivers again.
TEST_F(AudioServerLossTest, CaptureStartsAndStopsWhileTheServerIsKilledAtAnyMoment) {
    AudioEngine engine;
    std::atomic<int> chunks{0};
    engine.onAudioChunk = [&chunks](const AudioChunk& chunk, float) {
        EXPECT_EQ(chunk.size(), AudioChunker::kChunkSize);
        ++chunks;
    };
    // Meanwhile another thread asks for the device list all the time, as the microphone lists
    // and the permission check do: callers that meet one another while the server comes and goes.
    std::atomic<bool> listing{true};
    std::thread lister([&listing] {
        while (listing.load()) (void)AudioEngine::listInputDevices();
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
                const bool flowing = waitUntil([&] { return chunks.load() > before + 2; }, 3s);
                engine.stopRecording();
                return flowing;
            },
            30s));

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
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(program, {QString::number(kLifetimeMs)});
        ASSERT_TRUE(child.waitForStarted(10000));
        ASSERT_TRUE(waitUntil([&] { return child.canReadLine() || child.state() == QProcess::NotRunning; }, 30s));
        ASSERT_EQ(child.readLine().trimmed(), "recording") << child.readAllStandardError().toStdString();
        { DelayedKill kill(server.pid(), offset); }
        ASSERT_TRUE(child.waitForFinished(30000)) << "the program did not end";
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << child.readAllStandardError().toStdString();
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        server.kill();
        if (HasFailure()) break;
    }
}
