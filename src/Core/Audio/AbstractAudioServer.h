#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// What the audio engine and the feedback sounds need of the desktop's audio server: its input
// devices, a record stream from one of them and the playback of a short sound. The platform layer
// implements it; the composition root hands it in.
//
// Every call is safe from any thread but the server connection's own, and returns within a
// deadline. Record callbacks and the end of a playback run on the connection's thread.
class AbstractAudioServer {
public:
    struct Source {
        QByteArray name;      // the server's name for it, which the settings store
        QString description;  // human-readable
        bool isDefault = false;
    };

    // Bytes of 32-bit float mono samples at the rate asked for, as the server delivers them.
    using RecordCallback = std::function<void(const char* data, std::size_t bytes)>;
    // A stream the server fails (it went away, the device was removed) is reported once.
    using FailureCallback = std::function<void(const QString& reason)>;

    // A running record stream; destroying it stops the stream, and once the destructor has
    // returned its callback is never called again.
    class Recording {
    public:
        virtual ~Recording() = default;
        // The server's name of the source recording.
        virtual QByteArray sourceName() const = 0;
        // Hands over what the server already holds, then stops the stream.
        virtual void finish() = 0;
    };

    virtual ~AbstractAudioServer() = default;

    // The input devices, monitors of outputs left out; nothing when no server answers in time
    // (which is not the same as a server without microphones).
    virtual std::optional<std::vector<Source>> sources() = 0;
    // Starts recording `source` (the server's default when empty), mono, 32-bit float at
    // `sampleRate`, handed over in pieces of about `fragmentBytes`. Null with `failure` set when
    // no server answers or the stream does not start in time.
    virtual std::unique_ptr<Recording> record(const QByteArray& source, int sampleRate, std::size_t fragmentBytes,
                                              RecordCallback onData, FailureCallback onFailure, QString* failure) = 0;
    // Plays signed 16-bit little-endian PCM on the default output at `volume` (0..1), once;
    // `done` runs when it has played or failed. False when it cannot start (and `done` never runs).
    virtual bool play(QByteArray pcm, int sampleRate, int channels, float volume, std::function<void()> done) = 0;
};
