#pragma once

#include "Models/TranscriptionResult.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

class AbstractAudioServer;
class SerialQueue;
class SoundManager;

// Process-wide services the pipeline reports to. Every call is fire-and-forget. This class is
// the program's own: the shared feature flags, metrics log, analytics client, feedback sounds,
// HTTP session and microphone timings; the evaluation statistics come from a subclass at the
// composition root. Tests override what they watch.
class PipelineServices {
public:
    // `sounds` plays the feedback sounds; `audio` answers whether a microphone is there.
    PipelineServices(SoundManager& sounds, AbstractAudioServer& audio);
    virtual ~PipelineServices();  // lets the recordings still being written finish

    virtual bool isFlagEnabled(const QString& key) const;
    // The flag's value when someone set it (Vantrose.conf); none while it has its default.
    virtual std::optional<bool> flagSetting(const QString& key) const;
    virtual QCoro::Task<> refreshFlags();
    virtual int enabledFlagCount() const;

    // The metrics log: one line per event, under the launch's session identifier.
    virtual void emitMetric(const QString& event, const QString& traceID, const QVariantMap& payload);
    virtual QString metricsSessionID() const;

    // Queued on the shared analytics client.
    virtual void track(const QString& event, const QVariantMap& properties);
    // The "dictation_completed" analytics event of a finished record.
    virtual void trackDictationCompleted(const TranscriptionResult& result);
    // Plays one of the feedback sounds through the desktop's audio output.
    virtual void playSound(const QString& name, const QString& extension);

    virtual bool microphoneAuthorized() const;
    // Opens the shared HTTP session's connection to the server; returns at once.
    virtual void warmUpServer(const QString& serverURL);
    // Round trip to the server in milliseconds; nothing when it cannot be reached.
    virtual QCoro::Task<std::optional<double>> pingServer(QString serverURL);

    // Keeps a recording the recognisers could not finish, so none of it is lost: a WAV file in
    // the data folder's "Recordings", the user's alone. Its path; nothing when it could not be
    // written. The writing happens off the calling thread.
    virtual QCoro::Task<std::optional<QString>> keepRecording(std::vector<float> samples);

    virtual std::optional<double> predictMicStartMs(const std::optional<QString>& deviceUID);
    virtual void recordMicStart(const std::optional<QString>& deviceUID, double durationMs,
                                std::optional<double> prediction);

    // Latency statistics since launch. The program's composition root keeps them; here they
    // are not kept (none recorded, no report).
    virtual void recordEvaluation(const TranscriptionResult& result) {}
    virtual int evaluatedDictations() const { return 0; }
    virtual void printEvaluationReport() {}

private:
    SoundManager& m_sounds;
    AbstractAudioServer& m_audio;
    std::unique_ptr<SerialQueue> m_recordings;  // keepRecording's writer, made at its first use
};
