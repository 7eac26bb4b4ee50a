#pragma once

#include "support/TestEnvironment.h"

#include <QString>
#include <QTemporaryDir>

#include <chrono>

#include <sys/types.h>

// A PulseAudio server of the test's own, which the test may kill and start again at any moment:
// a microphone and a null sink ("spk"), on a socket in a folder of its own. Nothing is shared with
// the test desktop's server. The microphone delivers a tone all the time ("tone", 16 kHz mono, as
// a real microphone delivers), or what is written into its FIFO ("mic", as the test desktop's);
// with None there is no microphone, only the null sink's monitor, as on a machine without one.
class PrivateAudioServer {
public:
    enum class Microphone { Tone, Fifo, None };
    explicit PrivateAudioServer(Microphone microphone = Microphone::Tone);
    ~PrivateAudioServer();  // kills the server
    PrivateAudioServer(const PrivateAudioServer&) = delete;
    PrivateAudioServer& operator=(const PrivateAudioServer&) = delete;

    // Starts the server (again, on the same socket) and waits until it accepts clients.
    bool start(std::chrono::milliseconds deadline = testDeadline(std::chrono::seconds(20)));
    // Ends it at once, as a crash or a logout does (SIGKILL); clients see the socket close.
    void kill();
    bool running() const;
    // The server's process, for a test that kills it from another thread; kill() reaps it.
    qint64 pid() const;

    // For PULSE_SERVER.
    QString address() const;
    // A client configuration that never starts a server on its own (for PULSE_CLIENTCONFIG).
    QString clientConfig() const;
    // Points this process's later PulseAudio clients at the server.
    void useInThisProcess() const;
    QString log() const;
    // The FIFO of a Fifo microphone, for MicFeeder.
    QString micFifo() const;

private:
    Microphone m_microphone;
    QTemporaryDir m_folder;
    pid_t m_pid = 0;
};
