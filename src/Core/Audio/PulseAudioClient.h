#pragma once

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
class PulseAudioClient {
public:
    static constexpr auto kDeadline = std::chrono::milliseconds(3000);

    struct Source {
        QByteArray name;      // the server's name for it, which the settings store
        QString description;  // human-readable
        bool isDefault = false;
    };

    // Bytes of 32-bit float mono samples at the rate asked for, as the server delivers them.
    using RecordCallback = std::function<void(const char* data, std::size_t bytes)>;
    // A stream the server fails (it went away, the device was removed) is reported once, on the
    // loop's thread.
    using FailureCallback = std::function<void(const QString& reason)>;

    class Recording {
    public:
        ~Recording();  // stops the stream; nothing is delivered after it returns
        Recording(const Recording&) = delete;
        Recording& operator=(const Recording&) = delete;
        // The server's name of the source recording.
        QByteArray sourceName() const { return m_sourceName; }
        // Hands over what the server already holds, then stops the stream.
        void finish();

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
    ~PulseAudioClient();
    PulseAudioClient(const PulseAudioClient&) = delete;
    PulseAudioClient& operator=(const PulseAudioClient&) = delete;

    // The input devices, monitors of outputs left out; empty when no server answers.
    std::vector<Source> sources();
    // Starts recording `source` (the server's default when empty), mono, 32-bit float at
    // `sampleRate`, handed over in pieces of about `fragmentBytes`. Null with `failure` set when
    // no server answers or the stream does not start within the deadline.
    std::unique_ptr<Recording> record(const QByteArray& source, int sampleRate, std::size_t fragmentBytes,
                                      RecordCallback onData, FailureCallback onFailure, QString* failure);
    // Plays signed 16-bit little-endian PCM on the default output at `volume` (0..1), once;
    // `done` runs on the loop's thread when it has played or failed. False when it cannot start.
    bool play(QByteArray pcm, int sampleRate, int channels, float volume, std::function<void()> done);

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
    bool m_connecting = false;           // lock held: a caller waits for the server to answer m_context
    std::vector<Playback*> m_playbacks;  // lock held
};
