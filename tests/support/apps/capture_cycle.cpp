// Records from the default microphone and plays a feedback sound, then ends by returning from
// main after the number of milliseconds its first argument gives, so that the audio server
// connection is torn down by the static objects' destructors as a program's is. The second
// argument, when given, is the audio client's deadline in milliseconds. The test that starts it
// kills the audio server around that moment. Prints "recording" once capture runs; ends with
// status 0, 2 when capture did not start.
#include "Core/Audio/AudioEngine.h"
#include "Core/Audio/SoundManager.h"
#include "Platform/Audio/PulseAudioClient.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int lifetime = argc > 1 ? QByteArray(argv[1]).toInt() : 200;
    if (argc > 2) PulseAudioClient::shared().setDeadline(std::chrono::milliseconds(QByteArray(argv[2]).toLongLong()));
    SoundManager::setSoundsDirectory(QStringLiteral(VANTROSE_SOURCE_DIR "/resources/sounds"));
    SoundManager sounds(PulseAudioClient::shared());
    AudioEngine engine(PulseAudioClient::shared());
    std::atomic<int> chunks{0};
    engine.onAudioChunk = [&chunks](const AudioChunk&, float) { ++chunks; };
    try {
        engine.startRecording();
    } catch (const AudioEngineError& error) {
        std::fprintf(stderr, "capture_cycle: %s\n", error.what());
        return 2;
    }
    sounds.playCustomSound(QStringLiteral("startup"), QStringLiteral("wav"));
    std::printf("recording\n");
    std::fflush(stdout);
    QTimer::singleShot(lifetime, &app, &QCoreApplication::quit);
    const int status = QCoreApplication::exec();
    // The recording is left running: the engine's destructor ends it, and the sound may still play.
    return status;
}
