#pragma once

#include "Core/Audio/AbstractAudioServer.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;

// The program's one connection to the audio server (PulseAudio, or PipeWire's PulseAudio
// service): the input devices, the microphone's record streams and the feedback sounds' playback.
//
// It is written here rather than taken from Qt Multimedia because that back-end, in the Qt
// versions we run on, waits without end for a stream that fails while it connects (the server
// going away as a dictation starts froze the program), gives up its main loop when the server
// goes while other threads' streams still use it, and disconnects at exit without the loop's
// lock while the loop's thread may be handling the server's hang-up.
//
// Every call is safe from any thread but the loop's own, and every wait has a deadline. The
// connection is made on first use and again, on the next call, after the server went away.
// Record callbacks and the end of a playback run on the loop's thread, holding the loop's lock;
// once `Recording`'s destructor has returned, its callback is never called again.
class PulseAudioClient final : public AbstractAudioServer {
public:
    static constexpr auto kDeadline = std::chrono::milliseconds(3000);

    class Recording final : public AbstractAudioServer::Recording {
    public:
        ~Recording() override;  // stops the stream; nothing is delivered after it returns
        Recording(const Recording&) = delete;
        Recording& operator=(const Recording&) = delete;
        QByteArray sourceName() const override { return m_sourceName; }
        void finish() override;

    private:
        friend class PulseAudioClient;
        struct Stream;
        explicit Recording(PulseAudioClient& client, std::unique_ptr<Stream> stream, QByteArray sourceName);
        PulseAudioClient& m_client;
        std::unique_ptr<Stream> m_stream;
        QByteArray m_sourceName;
    };

    // The process's client. Destroyed with the static objects; the recordings must end before.
    static PulseAudioClient& shared();

    PulseAudioClient();
    ~PulseAudioClient() override;
    PulseAudioClient(const PulseAudioClient&) = delete;
    PulseAudioClient& operator=(const PulseAudioClient&) = delete;

    // How long a connection, a listing or a stream's start waits for the server (kDeadline unless
    // set). Safe from any thread but the loop's own.
    void setDeadline(std::chrono::milliseconds deadline);

    // The server's input devices; record streams and playbacks as AbstractAudioServer says, each
    // waiting at most the deadline.
    std::optional<std::vector<Source>> sources() override;
    std::unique_ptr<AbstractAudioServer::Recording> record(const QByteArray& source, int sampleRate,
                                                           std::size_t fragmentBytes, RecordCallback onData,
                                                           FailureCallback onFailure, QString* failure) override;
    bool play(QByteArray pcm, int sampleRate, int channels, float volume, std::function<void()> done) override;

private:
    struct Playback;
    // Lock held. A ready context, connecting (again) when there is none; null when no server
    // answers within the deadline.
    pa_context* readyContext();
    void dropContext();
    // Lock held. Waits on the loop until `done` or the deadline passes; false on the deadline.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline);
    void endPlayback(Playback* playback);
    void closeStream(Recording::Stream& stream, bool takeTheRest);

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    std::chrono::milliseconds m_deadline = kDeadline;  // lock held
    bool m_connecting = false;                         // lock held: a caller waits for the server to answer m_context
    std::vector<Playback*> m_playbacks;                // lock held
};
