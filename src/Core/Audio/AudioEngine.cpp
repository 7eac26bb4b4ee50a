#include "Core/Audio/AudioEngine.h"

#include "Core/LogCategories.h"
#include "Foundation/Logger.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cmath>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// Errors

QString AudioEngineError::messageFor(Code code) {
    switch (code) {
    case Code::formatCreationFailed: return QStringLiteral("Failed to create audio format");
    case Code::converterCreationFailed: return QStringLiteral("Failed to create audio converter");
    case Code::noInputDevice: return QStringLiteral("No microphone input device found");
    case Code::permissionDenied: return QStringLiteral("Microphone permission denied");
    case Code::captureStartFailed: return QStringLiteral("Failed to start audio capture");
    }
    return {};
}

AudioEngineError::AudioEngineError(Code code, const QString& detail)
    : std::runtime_error(
          (detail.isEmpty() ? messageFor(code) : messageFor(code) + QStringLiteral(": ") + detail).toStdString()),
      m_code(code) {}

// Takes the audio server's bytes, in whatever slices it delivers them, and hands whole float
// samples to the chunker. Used on the capture thread only.
class CaptureCutter {
public:
    void reset(std::function<void(AudioChunk&&)> deliver) {
        m_deliver = std::move(deliver);
        m_chunker.clear();
        m_partialBytes = 0;
    }

    void push(const char* data, std::size_t bytes) {
        if (!m_deliver) return;
        // Complete a sample split across two deliveries.
        while (m_partialBytes > 0 && bytes > 0) {
            m_partial[m_partialBytes++] = *data++;
            --bytes;
            if (m_partialBytes == sizeof(float)) {
                float sample;
                std::memcpy(&sample, m_partial, sizeof(float));
                m_partialBytes = 0;
                m_chunker.push(&sample, 1, m_deliver);
            }
        }
        const std::size_t whole = bytes / sizeof(float);
        if (whole > 0) {
            m_scratch.resize(whole);
            std::memcpy(m_scratch.data(), data, whole * sizeof(float));
            m_chunker.push(m_scratch.data(), m_scratch.size(), m_deliver);
        }
        for (std::size_t i = whole * sizeof(float); i < bytes; ++i) m_partial[m_partialBytes++] = data[i];
    }

private:
    std::function<void(AudioChunk&&)> m_deliver;
    AudioChunker m_chunker;
    char m_partial[sizeof(float)] = {};
    std::size_t m_partialBytes = 0;
    std::vector<float> m_scratch;
};

// ---------------------------------------------------------------------------------------------

namespace {

// Nothing when the server did not answer.
std::optional<std::vector<AudioDeviceInfo>> answeredDevicesOf(AbstractAudioServer& server) {
    const std::optional<std::vector<AbstractAudioServer::Source>> sources = server.sources();
    if (!sources) return std::nullopt;
    std::vector<AudioDeviceInfo> devices;
    for (const AbstractAudioServer::Source& source : *sources) {
        AudioDeviceInfo info;
        info.id = source.name;
        info.uid = QString::fromUtf8(source.name);
        info.name = source.description;
        info.isDefault = source.isDefault;
        devices.push_back(std::move(info));
    }
    return devices;
}

std::vector<AudioDeviceInfo> devicesOf(AbstractAudioServer& server) {
    return answeredDevicesOf(server).value_or(std::vector<AudioDeviceInfo>{});
}

}  // namespace

AudioEngine::AudioEngine(AbstractAudioServer& server) : m_server(server), m_cutter(std::make_unique<CaptureCutter>()) {}

AudioEngine::~AudioEngine() { stopRecording(); }

void AudioEngine::startRecording() {
    if (m_isRecording) return;

    // The device is resolved at every start, so going back to the system default takes effect
    // even after a microphone was chosen, and a default that changed is followed.
    // No server, or one that does not answer in time, is told as such, not as a missing microphone
    // (the words the server connection uses when a stream cannot start for that reason).
    const std::optional<std::vector<AudioDeviceInfo>> devices = answeredDevicesOf(m_server);
    if (!devices)
        throw AudioEngineError(AudioEngineError::Code::captureStartFailed, QStringLiteral("no audio server answers"));
    if (devices->empty()) throw AudioEngineError(AudioEngineError::Code::noInputDevice);
    QByteArray source;  // empty: the server's default
    if (selectedDeviceUID) {
        try {
            setInputDevice(selectedDeviceUID);
            source = selectedDeviceUID->toUtf8();
        } catch (const AudioEngineError&) {
            VLOG_WARNING(lcAudioEngine) << "Selected input device is not available; using the system default";
        }
    }

    m_cutter->reset([this](AudioChunk&& chunk) { deliverChunk(std::move(chunk)); });
    CaptureCutter* cutter = m_cutter.get();
    QString failure;
    // The server hands over one fragment at a time once it has filled: small fragments keep the
    // audio flowing in 20 ms steps.
    m_recording = m_server.record(
        source, kSampleRate, AudioChunker::kChunkSize / 2 * sizeof(float),
        [cutter](const char* data, std::size_t bytes) { cutter->push(data, bytes); },
        [](const QString& reason) {
            VLOG_WARNING(lcAudioEngine) << QStringLiteral("Capture stopped by the audio server (%1)").arg(reason);
        },
        &failure);
    if (!m_recording) throw AudioEngineError(AudioEngineError::Code::captureStartFailed, failure);

    {
        std::lock_guard lock(m_deviceLock);
        m_activeDeviceUID = QString::fromUtf8(m_recording->sourceName());
        m_openedChosenDeviceUID =
            selectedDeviceUID && *selectedDeviceUID == m_activeDeviceUID ? selectedDeviceUID : std::nullopt;
    }
    m_isRecording = true;
    VLOG_INFO(lcAudioEngine) << "Recording started (16kHz mono, 640-sample chunks)";
}

void AudioEngine::stopRecording() {
    if (!m_isRecording) return;
    // What the server already holds belongs to the recording; nothing arrives after this.
    m_recording->finish();
    m_recording.reset();
    m_cutter->reset(nullptr);  // fewer than 640 samples left over: dropped with the capture
    m_isRecording = false;
    {
        std::lock_guard lock(m_vizLock);
        m_currentVolume = 0.0f;
    }
    VLOG_INFO(lcAudioEngine) << "Recording stopped";
}

void AudioEngine::prewarm() {
    // The first query connects to the audio server.
    (void)m_server.sources();
    VLOG_INFO(lcAudioEngine) << "Pre-warmed audio graph";
}

void AudioEngine::setInputDevice(const std::optional<QString>& uid) {
    selectedDeviceUID = uid;
    if (!uid) {
        VLOG_INFO(lcAudioEngine) << "Using system default input device";
        return;
    }
    for (const AudioDeviceInfo& info : inputDevices()) {
        if (info.uid == *uid) {
            VLOG_INFO(lcAudioEngine) << QStringLiteral("Input device set to '%1' (%2)").arg(info.name, info.uid);
            return;
        }
    }
    throw AudioEngineError(AudioEngineError::Code::noInputDevice);
}

float AudioEngine::currentVolume() const {
    std::lock_guard lock(m_vizLock);
    return m_currentVolume;
}

std::vector<float> AudioEngine::currentFrequencyBands() const {
    std::lock_guard lock(m_vizLock);
    return m_currentFrequencyBands;
}

QString AudioEngine::activeDeviceUID() const {
    std::lock_guard lock(m_deviceLock);
    return m_activeDeviceUID;
}

std::optional<QString> AudioEngine::resolvedDeviceUID() const {
    if (!selectedDeviceUID) return std::nullopt;
    for (const AudioDeviceInfo& device : inputDevices())
        if (device.uid == *selectedDeviceUID) return selectedDeviceUID;
    return std::nullopt;
}

std::optional<QString> AudioEngine::openedChosenDeviceUID() const {
    std::lock_guard lock(m_deviceLock);
    return m_openedChosenDeviceUID;
}

void AudioEngine::deliverChunk(AudioChunk&& chunk) {
    const float level = computeRMS(chunk);
    std::vector<float> bands = computeFrequencyBands(chunk, kBandCount);
    {
        std::lock_guard lock(m_vizLock);
        m_currentVolume = level;
        m_currentFrequencyBands.swap(bands);
    }
    if (onAudioChunk) onAudioChunk(chunk, level);
}

std::vector<AudioDeviceInfo> AudioEngine::inputDevices() const { return devicesOf(m_server); }

std::vector<AudioDeviceInfo> AudioEngine::listInputDevices(AbstractAudioServer& server) { return devicesOf(server); }

QCoro::Task<bool> AudioEngine::requestPermission(AbstractAudioServer& server) {
    // Opening the device talks to the audio server; keep that off the caller's thread. The future
    // is named before it is awaited: g++ 12 destroys a lambda temporary inside a co_await
    // expression twice.
    QFuture<bool> opening = QtConcurrent::run([server = &server] {
        // The server's default source may be an output's monitor: that is no microphone.
        if (devicesOf(*server).empty()) return false;
        QString failure;
        return server->record({}, kSampleRate, 4096, nullptr, nullptr, &failure) != nullptr;
    });
    co_return co_await opening;
}

float AudioEngine::computeRMS(const float* samples, std::size_t count) {
    if (count == 0) return 0.0f;
    float sum = 0.0f;
    for (std::size_t i = 0; i < count; ++i) sum += samples[i] * samples[i];
    const float rms = std::sqrt(sum / static_cast<float>(count));
    const float db = 20.0f * std::log10(std::max(rms, 1e-9f));
    return std::clamp((db + 60.0f) / 60.0f, 0.0f, 1.0f);
}

std::vector<float> AudioEngine::computeFrequencyBands(const AudioChunk& samples, int bandCount) {
    std::vector<float> bands(static_cast<std::size_t>(std::max(bandCount, 0)), 0.0f);
    const std::size_t n = samples.size();
    if (n == 0) return bands;
    for (int i = 0; i < bandCount; ++i) {
        const double lower = 80.0 * std::pow(100.0, double(i) / bandCount);
        const double upper = 80.0 * std::pow(100.0, double(i + 1) / bandCount);
        const double centre = (lower + upper) / 2.0;
        if (centre >= 8000.0) continue;
        const double w = 2.0 * M_PI * centre / 16000.0;
        double re = 0.0, im = 0.0;
        for (std::size_t j = 0; j < n; j += 2) {
            re += samples[j] * std::cos(w * double(j));
            im += samples[j] * std::sin(w * double(j));
        }
        const double magnitude = std::sqrt(re * re + im * im) / double(n);
        bands[static_cast<std::size_t>(i)] = static_cast<float>(std::min(2.0 * magnitude * 50.0, 1.0));
    }
    return bands;
}

AudioChunk AudioEngine::concatenate(const std::vector<AudioChunk>& chunks) {
    std::size_t total = 0;
    for (const AudioChunk& chunk : chunks) total += chunk.size();
    AudioChunk joined;
    joined.reserve(total);
    for (const AudioChunk& chunk : chunks) joined.insert(joined.end(), chunk.begin(), chunk.end());
    return joined;
}
