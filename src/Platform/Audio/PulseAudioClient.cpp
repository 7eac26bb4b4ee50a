#include "Platform/Audio/PulseAudioClient.h"

#include "Foundation/ThreadName.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <utility>

namespace {

// The loop's lock for the scope.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

void signalLoop(void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

QString errorOf(pa_context* context) { return QString::fromUtf8(pa_strerror(pa_context_errno(context))); }

// A reference to a context for the scope: another caller may drop the client's own while this one
// waits on the loop.
class ContextRef {
public:
    explicit ContextRef(pa_context* context) : m_context(context ? pa_context_ref(context) : nullptr) {}
    ~ContextRef() {
        if (m_context) pa_context_unref(m_context);
    }
    ContextRef(const ContextRef&) = delete;
    ContextRef& operator=(const ContextRef&) = delete;
    pa_context* get() const { return m_context; }

private:
    pa_context* m_context;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Record streams

struct PulseAudioClient::Recording::Stream {
    pa_threaded_mainloop* loop = nullptr;
    pa_stream* stream = nullptr;
    RecordCallback onData;
    FailureCallback onFailure;
    bool started = false;  // became ready: a failure from here on is reported
    bool failureReported = false;

    // Hands over everything readable now.
    void takeReadable() {
        for (;;) {
            const std::size_t readable = pa_stream_readable_size(stream);
            if (readable == 0 || readable == std::size_t(-1)) return;
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            // A hole (no data, only a length) is skipped.
            if (data && onData) onData(static_cast<const char*>(data), bytes);
            pa_stream_drop(stream);
        }
    }

    static void stateChanged(pa_stream* s, void* opaque) {
        auto* self = static_cast<Stream*>(opaque);
        pa_threaded_mainloop_signal(self->loop, 0);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(s)) || !self->started || self->failureReported) return;
        self->failureReported = true;
        if (self->onFailure) self->onFailure(errorOf(pa_stream_get_context(s)));
    }
    static void readable(pa_stream*, std::size_t, void* opaque) { static_cast<Stream*>(opaque)->takeReadable(); }
};

PulseAudioClient::Recording::Recording(PulseAudioClient& client, std::unique_ptr<Stream> stream, QByteArray sourceName)
    : m_client(client),
      m_stream(std::move(stream)),
      m_sourceName(std::move(sourceName)) {}

PulseAudioClient::Recording::~Recording() {
    LoopLock lock(m_client.m_loop);
    m_client.closeStream(*m_stream, false);
}

void PulseAudioClient::Recording::finish() {
    LoopLock lock(m_client.m_loop);
    m_client.closeStream(*m_stream, true);
}

void PulseAudioClient::closeStream(Recording::Stream& stream, bool takeTheRest) {
    if (!stream.stream) return;
    if (takeTheRest && pa_stream_get_state(stream.stream) == PA_STREAM_READY) stream.takeReadable();
    pa_stream_set_state_callback(stream.stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream.stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream.stream))) pa_stream_disconnect(stream.stream);
    pa_stream_unref(stream.stream);
    stream.stream = nullptr;
    stream.onData = nullptr;
    stream.onFailure = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Playback

struct PulseAudioClient::Playback {
    PulseAudioClient* client = nullptr;
    pa_stream* stream = nullptr;
    QByteArray pcm;
    std::size_t written = 0;
    bool draining = false;
    std::function<void()> done;

    static void stateChanged(pa_stream* s, void* opaque) {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
            auto* self = static_cast<Playback*>(opaque);
            self->client->endPlayback(self);
        }
    }
    static void writable(pa_stream* s, std::size_t bytes, void* opaque) {
        auto* self = static_cast<Playback*>(opaque);
        const std::size_t left = std::size_t(self->pcm.size()) - self->written;
        const std::size_t now = std::min(left, bytes);
        if (now > 0) {
            pa_stream_write(s, self->pcm.constData() + self->written, now, nullptr, 0, PA_SEEK_RELATIVE);
            self->written += now;
        }
        if (self->written < std::size_t(self->pcm.size()) || self->draining) return;
        self->draining = true;
        pa_stream_set_write_callback(s, nullptr, nullptr);
        if (pa_operation* drain = pa_stream_drain(s, drained, self))
            pa_operation_unref(drain);
        else
            self->client->endPlayback(self);
    }
    static void drained(pa_stream*, int, void* opaque) {
        auto* self = static_cast<Playback*>(opaque);
        self->client->endPlayback(self);
    }
};

void PulseAudioClient::endPlayback(Playback* playback) {
    const auto found = std::find(m_playbacks.begin(), m_playbacks.end(), playback);
    if (found == m_playbacks.end()) return;  // already ended
    m_playbacks.erase(found);
    pa_stream_set_state_callback(playback->stream, nullptr, nullptr);
    pa_stream_set_write_callback(playback->stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(playback->stream))) pa_stream_disconnect(playback->stream);
    pa_stream_unref(playback->stream);
    const std::function<void()> done = std::move(playback->done);
    delete playback;
    if (done) done();
}

bool PulseAudioClient::play(QByteArray pcm, int sampleRate, int channels, float volume, std::function<void()> done) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, uint32_t(std::max(sampleRate, 0)), uint8_t(std::clamp(channels, 0, 32))};
    if (!pa_sample_spec_valid(&spec) || pcm.isEmpty()) return false;
    LoopLock lock(m_loop);
    pa_context* context = readyContext();
    if (!context) return false;
    pa_stream* stream = pa_stream_new(context, "Vantrose sound", &spec, nullptr);
    if (!stream) return false;
    auto* playback = new Playback{this, stream, std::move(pcm), 0, false, std::move(done)};
    m_playbacks.push_back(playback);
    pa_stream_set_state_callback(stream, Playback::stateChanged, playback);
    pa_stream_set_write_callback(stream, Playback::writable, playback);
    pa_cvolume level;
    pa_cvolume_set(&level, spec.channels, pa_sw_volume_from_linear(std::clamp(double(volume), 0.0, 1.0)));
    if (pa_stream_connect_playback(stream, nullptr, nullptr, pa_stream_flags_t(0), &level, nullptr) < 0) {
        playback->done = nullptr;  // the caller hears of it by the answer
        endPlayback(playback);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The connection

PulseAudioClient& PulseAudioClient::shared() {
    static PulseAudioClient client;
    return client;
}

PulseAudioClient::PulseAudioClient() {
    m_loop = pa_threaded_mainloop_new();
    // The kernel's name of the loop's thread, where the microphone's samples are cut into chunks.
    pa_threaded_mainloop_set_name(m_loop, kernelThreadName(QStringLiteral("com.vantrose.audio-capture")).constData());
    pa_threaded_mainloop_start(m_loop);
}

PulseAudioClient::~PulseAudioClient() {
    {
        // Everything the loop's thread could touch goes under its lock, before the thread stops.
        LoopLock lock(m_loop);
        for (Playback* playback : std::vector<Playback*>(m_playbacks)) {
            playback->done = nullptr;
            endPlayback(playback);
        }
        dropContext();
    }
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

void PulseAudioClient::dropContext() {
    if (!m_context) return;
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
}

pa_context* PulseAudioClient::readyContext() {
    // Another caller is connecting and waits on the loop meanwhile: its answer is ours too.
    while (m_connecting) pa_threaded_mainloop_wait(m_loop);
    if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY) return m_context;
    // None yet, or the server went away: a connection of its own, from the start.
    dropContext();
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Vantrose");
    if (!m_context) return nullptr;
    pa_context_set_state_callback(
        m_context, [](pa_context*, void* loop) { signalLoop(loop); }, m_loop);
    // Never start a server of our own: the session has one or has none.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        dropContext();
        return nullptr;
    }
    pa_context* context = m_context;
    m_connecting = true;
    waitFor(
        [context] {
            const pa_context_state_t state = pa_context_get_state(context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        m_deadline);
    m_connecting = false;
    pa_threaded_mainloop_signal(m_loop, 0);  // the callers waiting for this attempt
    if (pa_context_get_state(context) != PA_CONTEXT_READY) {
        dropContext();
        return nullptr;
    }
    return m_context;
}

bool PulseAudioClient::waitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    if (done()) return true;
    struct Alarm {
        pa_threaded_mainloop* loop;
        bool rang = false;
    } alarm{m_loop};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
    timeval when{};
    pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(deadline.count()) * PA_USEC_PER_MSEC);
    pa_time_event* event = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* opaque) {
            auto* self = static_cast<Alarm*>(opaque);
            self->rang = true;
            pa_threaded_mainloop_signal(self->loop, 0);
        },
        &alarm);
    while (!done() && !alarm.rang) pa_threaded_mainloop_wait(m_loop);
    api->time_free(event);
    return done();
}

void PulseAudioClient::setDeadline(std::chrono::milliseconds deadline) {
    LoopLock lock(m_loop);
    m_deadline = deadline;
}

std::optional<std::vector<PulseAudioClient::Source>> PulseAudioClient::sources() {
    LoopLock lock(m_loop);
    const ContextRef held(readyContext());
    pa_context* context = held.get();
    if (!context) return std::nullopt;

    struct Answer {
        pa_threaded_mainloop* loop;
        QByteArray defaultName;
        std::vector<Source> sources;
        bool serverDone = false;
        bool listDone = false;
    } answer{m_loop, {}, {}};
    pa_operation* server = pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* info, void* opaque) {
            auto* self = static_cast<Answer*>(opaque);
            if (info && info->default_source_name) self->defaultName = info->default_source_name;
            self->serverDone = true;
            signalLoop(self->loop);
        },
        &answer);
    pa_operation* list = pa_context_get_source_info_list(
        context,
        [](pa_context*, const pa_source_info* info, int last, void* opaque) {
            auto* self = static_cast<Answer*>(opaque);
            if (last != 0) {
                self->listDone = true;
                signalLoop(self->loop);
                return;
            }
            // The monitors of outputs are not microphones.
            if (!info || info->monitor_of_sink != PA_INVALID_INDEX) return;
            self->sources.push_back(
                Source{QByteArray(info->name), QString::fromUtf8(info->description ? info->description : info->name)});
        },
        &answer);
    const bool answered =
        server && list &&
        waitFor(
            [&answer, context] {
                return (answer.serverDone && answer.listDone) || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
            },
            m_deadline) &&
        answer.serverDone && answer.listDone;
    // An operation that has not answered must not write into this frame later.
    for (pa_operation* operation : {server, list}) {
        if (!operation) continue;
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
    if (!answered) return std::nullopt;
    for (Source& source : answer.sources) source.isDefault = source.name == answer.defaultName;
    return answer.sources;
}

std::unique_ptr<AbstractAudioServer::Recording> PulseAudioClient::record(const QByteArray& source, int sampleRate,
                                                                         std::size_t fragmentBytes,
                                                                         RecordCallback onData,
                                                                         FailureCallback onFailure, QString* failure) {
    const auto fail = [failure](const QString& reason) {
        if (failure) *failure = reason;
        return nullptr;
    };
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(std::max(sampleRate, 0)), 1};
    if (!pa_sample_spec_valid(&spec)) return fail(QStringLiteral("unusable sample rate"));

    LoopLock lock(m_loop);
    const ContextRef held(readyContext());
    pa_context* context = held.get();
    if (!context) return fail(QStringLiteral("no audio server answers"));
    auto stream = std::make_unique<Recording::Stream>();
    stream->loop = m_loop;
    stream->onData = std::move(onData);
    stream->onFailure = std::move(onFailure);
    stream->stream = pa_stream_new(context, "Vantrose microphone", &spec, nullptr);
    if (!stream->stream) return fail(errorOf(context));
    pa_stream_set_state_callback(stream->stream, Recording::Stream::stateChanged, stream.get());
    pa_stream_set_read_callback(stream->stream, Recording::Stream::readable, stream.get());
    pa_buffer_attr buffer{};
    buffer.maxlength = uint32_t(-1);
    buffer.tlength = uint32_t(-1);
    buffer.prebuf = uint32_t(-1);
    buffer.minreq = uint32_t(-1);
    buffer.fragsize = uint32_t(fragmentBytes);
    if (pa_stream_connect_record(stream->stream, source.isEmpty() ? nullptr : source.constData(), &buffer,
                                 PA_STREAM_ADJUST_LATENCY) < 0) {
        const QString reason = errorOf(context);
        closeStream(*stream, false);
        return fail(reason);
    }
    pa_stream* raw = stream->stream;
    // A stream the server fails while it starts (the server went away) ends the wait as well.
    const bool settled = waitFor(
        [raw] {
            const pa_stream_state_t state = pa_stream_get_state(raw);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        m_deadline);
    if (pa_stream_get_state(raw) != PA_STREAM_READY) {
        const QString reason = settled ? errorOf(context) : QStringLiteral("the audio server did not answer in time");
        closeStream(*stream, false);
        if (context == m_context && pa_context_get_state(context) != PA_CONTEXT_READY) dropContext();
        return fail(reason);
    }
    stream->started = true;
    const char* device = pa_stream_get_device_name(raw);
    return std::unique_ptr<Recording>(new Recording(*this, std::move(stream), QByteArray(device ? device : "")));
}
