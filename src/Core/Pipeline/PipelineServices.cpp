#include "Core/Pipeline/PipelineServices.h"

#include "Core/Audio/AudioEngine.h"
#include "Core/Audio/MicTimingPredictor.h"
#include "Core/Audio/SoundManager.h"
#include "Core/Cloud/NetworkSession.h"
#include "Core/Cloud/WavEncoding.h"
#include "Core/Services/Analytics.h"
#include "Core/Services/FeatureFlags.h"
#include "Core/Services/MetricsLogger.h"
#include "Foundation/AppPaths.h"
#include "Foundation/Clock.h"
#include "Foundation/PrivateFiles.h"
#include "Foundation/SerialQueue.h"

#include <QFile>
#include <QPromise>
#include <QSaveFile>

#include <QCoro/QCoroFuture>

PipelineServices::PipelineServices(SoundManager& sounds, AbstractAudioServer& audio)
    : m_sounds(sounds),
      m_audio(audio) {}

PipelineServices::~PipelineServices() = default;

bool PipelineServices::isFlagEnabled(const QString& key) const { return FeatureFlags::shared().isEnabled(key); }

std::optional<bool> PipelineServices::flagSetting(const QString& key) const {
    return FeatureFlags::shared().explicitValue(key);
}

QCoro::Task<> PipelineServices::refreshFlags() { co_await FeatureFlags::shared().fetchRemoteFlags(); }

int PipelineServices::enabledFlagCount() const {
    int enabled = 0;
    for (const FlagValue& flag : FeatureFlags::shared().allFlags())
        if (flag.boolValue) ++enabled;
    return enabled;
}

void PipelineServices::emitMetric(const QString& event, const QString& traceID, const QVariantMap& payload) {
    MetricsLogger::shared().emit(event, traceID, payload);
}

QString PipelineServices::metricsSessionID() const { return MetricsLogger::shared().sessionID(); }

void PipelineServices::track(const QString& event, const QVariantMap& properties) {
    Analytics::shared().track(event, properties);
}

void PipelineServices::trackDictationCompleted(const TranscriptionResult& result) {
    Analytics::shared().trackDictationCompleted(
        result.appName, result.appBundleId, result.duration, static_cast<int>(result.wordCount), result.asrTierUsed,
        result.formatterUsed, result.asrTimeMs, result.formatTimeMs, result.insertTimeMs, result.totalTimeMs);
}

void PipelineServices::playSound(const QString& name, const QString& extension) {
    m_sounds.playCustomSound(name, extension);
}

bool PipelineServices::microphoneAuthorized() const { return !AudioEngine::listInputDevices(m_audio).empty(); }

void PipelineServices::warmUpServer(const QString& serverURL) { NetworkSession::shared().warmup(serverURL); }

QCoro::Task<std::optional<double>> PipelineServices::pingServer(QString serverURL) {
    co_return co_await NetworkSession::shared().ping(std::move(serverURL));
}

namespace {

std::optional<QString> writeRecording(const QString& folder, const QString& stamp, const std::vector<float>& samples) {
    // The user's own speech: the folder and the file are theirs alone (the process creates
    // everything so, PrivateFiles).
    if (!PrivateFiles::makeFolder(folder)) return std::nullopt;
    QString path = folder + QStringLiteral("/Recording %1.wav").arg(stamp);
    for (int n = 2; QFile::exists(path); ++n)
        path = folder + QStringLiteral("/Recording %1 (%2).wav").arg(stamp).arg(n);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return std::nullopt;
    file.write(WavEncoding::wav(samples, WavEncoding::kSampleRate));
    if (!file.commit()) return std::nullopt;
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);  // also where the mask is not ours
    return path;
}

}  // namespace

QCoro::Task<std::optional<QString>> PipelineServices::keepRecording(std::vector<float> samples) {
    const QString folder = AppPaths::dataDir() + QStringLiteral("/Recordings");
    const QString stamp = Clock::current().now().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    QFuture<std::optional<QString>> writing = promise->future();
    promise->start();
    // One at a time, off the main thread.
    if (!m_recordings) m_recordings = std::make_unique<SerialQueue>(QStringLiteral("com.vantrose.recordings"));
    m_recordings->async([promise, folder, stamp, samples = std::move(samples)] {
        promise->addResult(writeRecording(folder, stamp, samples));
        promise->finish();
    });
    co_return co_await writing;
}

std::optional<double> PipelineServices::predictMicStartMs(const std::optional<QString>& deviceUID) {
    return MicTimingPredictor::shared().predict(deviceUID);
}

void PipelineServices::recordMicStart(const std::optional<QString>& deviceUID, double durationMs,
                                      std::optional<double> prediction) {
    MicTimingPredictor::shared().recordTiming(deviceUID, durationMs, prediction);
}
