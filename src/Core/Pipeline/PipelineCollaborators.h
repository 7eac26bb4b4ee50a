#pragma once

#include "Core/Audio/AudioEngine.h"
#include "Core/Desktop/AbstractDictionarySource.h"
#include "Core/Pipeline/PipelineCloudMetrics.h"
#include "Core/Pipeline/PipelineTranscription.h"
#include "Models/DictationMetrics.h"
#include "Models/StreamingState.h"
#include "Models/TranscriptionResult.h"
#include "Models/VantroseSettings.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class HistoryStore;

// The seams through which DictationPipeline reaches the engines it drives. Each is as narrow as
// the pipeline's use of the engine, so the pipeline can be run against fakes and each engine can
// be adapted without the pipeline knowing its concrete class.

// The microphone. startRecording/stopRecording/prewarm run on the main thread; the chunk
// handler runs on the capture thread and is only replaced while capture is off.
class AbstractAudioSource {
public:
    using ChunkHandler = std::function<void(const AudioChunk& chunk)>;
    virtual ~AbstractAudioSource() = default;

    virtual void setChunkHandler(ChunkHandler handler) = 0;
    // Throws (for example AudioEngineError) when the microphone cannot start.
    virtual void startRecording() = 0;
    // Harmless when not recording.
    virtual void stopRecording() = 0;
    virtual void prewarm() = 0;
    // The ten band levels of the latest chunk; safe from any thread.
    virtual std::vector<float> currentFrequencyBands() const = 0;
    // Used from the next start of recording on; nullopt = the system default input.
    virtual void setSelectedDeviceUID(const std::optional<QString>& uid) = 0;
    virtual std::vector<AudioDeviceInfo> listInputDevices() const = 0;
    // The device a start would open now: the chosen one while it is connected; none when
    // recording goes to the system default (nothing chosen, or the chosen device is absent).
    virtual std::optional<QString> deviceForNextStart() const { return std::nullopt; }
    // The chosen device when the latest start opened it; none when it recorded from the default.
    virtual std::optional<QString> deviceInUse() const { return std::nullopt; }
};

// The on-device recogniser as the live text uses it.
class AbstractLiveRecognizer {
public:
    using PartialResultCallback = std::function<void(const QString& textSoFar)>;
    virtual ~AbstractLiveRecognizer() = default;

    virtual bool supportsStreaming() const = 0;
    // Throws when no session can begin (for example no model for the language). The callback
    // may run on any thread.
    virtual void startStreaming(PartialResultCallback onPartialResult) = 0;
    // Capture thread; never blocks on decoding.
    virtual void feedAudioChunk(const AudioChunk& chunk) = 0;
    // Ends the session; may throw, and its result is not used by the pipeline.
    virtual QCoro::Task<> stopStreaming() = 0;
    // Names and jargon for sessions started afterwards.
    virtual void setVocabularyHints(const QStringList& hints) = 0;
    // Makes the recogniser ready for the first session, in the background (loads its model).
    virtual void prepare() {}
    // For a program that is ending: ends the session now and gives its whole text (the last
    // session's, when its stop had begun), waiting at most `budget`; none when the recogniser
    // cannot finish in that time or has no such text.
    virtual std::optional<QString> finishNow(std::chrono::milliseconds budget) {
        (void)budget;
        return std::nullopt;
    }
};

// The tiered batch recognition: the cloud recogniser first, then the on-device ones.
class AbstractBatchRecognizer {
public:
    virtual ~AbstractBatchRecognizer() = default;

    // Builds the cloud recogniser for the settings' server and registers every tier.
    virtual void registerTiers(const VantroseSettings& settings) = 0;
    // Throws when no tier produced a result. Without `cloudAllowed` the recording stays on this
    // computer: the cloud recogniser is not tried.
    virtual QCoro::Task<PipelineTranscription> transcribe(std::vector<float> samples, bool cloudAllowed) = 0;
    // Raw value of the tier of the latest success ("primary" before any).
    virtual QString lastTierUsed() const = 0;
    virtual std::optional<QString> raceWinner() const = 0;
    virtual bool hasCloudRecognizer() const = 0;
    // The context object the cloud recogniser sends with its next request.
    virtual void setCloudContext(const QJsonObject& context) = 0;
    virtual std::optional<PipelineCloudMetrics> lastCloudMetrics() const = 0;
};

// The streaming connection to the vendor's server. State, chunk count and sendAudioChunk are
// safe from any thread; everything else belongs to the main thread. The callbacks are called
// on the main thread, except onError, which may come from any thread.
class AbstractStreamingLink {
public:
    using State = StreamingState;

    virtual ~AbstractStreamingLink() = default;

    virtual State state() const = 0;
    virtual int chunksSent() const = 0;
    virtual void connect() = 0;
    // Closes the connection; no callback is called.
    virtual void disconnect() = 0;
    virtual void beginNewSession() = 0;
    // Forgets the session's audio; a streaming or committed connection becomes connected.
    virtual void resetSession() = 0;
    virtual void sendAudioChunk(const AudioChunk& chunk) = 0;
    virtual void commit(const QJsonObject& context, const QString& language) = 0;
    // Milliseconds from the latest commit to its result.
    virtual double commitToResultMs() const = 0;

    std::function<void(const QString& text)> onPartialResult;
    std::function<void(const QString& rawText, const QString& formattedText, const QJsonObject& message)> onFinalResult;
    std::function<void(const QString& message)> onError;
    std::function<void()> onDisconnect;
    // A connection opened: the server could be reached.
    std::function<void()> onConnected;
};

// The history database as the pipeline uses it.
class AbstractPipelineHistory : public AbstractDictionarySource {
public:
    struct Totals {
        qint64 dictations = 0;
        qint64 words = 0;
    };
    // Opens the store; the caller waits. Failures only reach the log.
    virtual void initialize() = 0;
    // Newest first.
    virtual QList<TranscriptionResult> recentHistory() const = 0;
    virtual Totals loadTotals() const = 0;
    virtual void save(const TranscriptionResult& result) = 0;
    // Waits until every record saved so far is written (the process is about to end).
    virtual void flush() {}
    virtual void saveEvent(const QString& traceID, const QString& sessionID, const QString& event,
                           const QString& appBundleID, const QString& fieldType, const QVariantMap& payload) = 0;
    virtual void saveOutcomeSnapshot(const QString& traceID, const QString& sessionID,
                                     const DictationOutcomeSnapshot& snapshot) = 0;
    // Adds a learned word to the personal dictionary.
    virtual void addWord(const QString& word, const std::optional<QString>& replacement, bool isSnippet) = 0;
    // The database behind this seam, for the polish state; none when it is not a history store.
    virtual HistoryStore* historyStore() { return nullptr; }
};
