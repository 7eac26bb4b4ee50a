#include "Core/Audio/AudioEngine.h"
#include "support/PrivateAudioServer.h"
#include "support/TestEnvironment.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace {
using namespace std::chrono_literals;

}  // namespace

TEST(AudioServerLossThreadedTest, Explore) {
    if (QStandardPaths::findExecutable("pulseaudio").isEmpty()) GTEST_SKIP();
    PrivateAudioServer server;
    server.useInThisProcess();
    AudioEngine engine;
    std::atomic<int> chunks{0};
    engine.onAudioChunk = [&](const AudioChunk&, float) { ++chunks; };
    const int rounds = qEnvironmentVariableIntValue("ROUNDS") > 0 ? qEnvironmentVariableIntValue("ROUNDS") : 12;
    for (int round = 0; round < rounds; ++round) {
        ASSERT_TRUE(server.start()) << server.log().toStdString();
        ASSERT_TRUE(waitUntil([&] {
            try { engine.startRecording(); } catch (const AudioEngineError&) { return false; }
            const int before = chunks.load();
            const bool flowing = waitUntil([&] { return chunks.load() > before + 2; }, 2s);
            engine.stopRecording();
            return flowing;
        }, 30s)) << round;
        const int phase = round % 3;
        const auto delay = std::chrono::microseconds((round / 3) * 700 % 20000);
        const pid_t pid = pid_t(server.pid());
        fprintf(stderr, "round %d phase %d delay %lld us\n", round, phase, (long long)delay.count());
        std::thread killer;
        auto arm = [&] { killer = std::thread([pid, delay] { std::this_thread::sleep_for(delay); ::kill(pid, SIGKILL); }); };
        if (phase == 0) arm();
        try { engine.startRecording(); } catch (const AudioEngineError& e) { fprintf(stderr, "start: %s\n", e.what()); }
        if (phase == 1) arm();
        waitUntil([&] { return false; }, 30ms);
        if (phase == 2) arm();
        engine.stopRecording();
        killer.join();
        server.kill();
        waitUntil([&] { return false; }, 20ms);
    }
}
