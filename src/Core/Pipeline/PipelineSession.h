#pragma once

#include "Core/Audio/AudioEngine.h"
#include "Foundation/Clock.h"
#include "Foundation/PendingValue.h"
#include "Models/ScreenCaptureResult.h"
#include "Models/TranscriptionContext.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

// The pipeline's record of one dictation, kept by every road that works for it. Only the
// pipeline's sources include this. Main thread only.
struct PipelineSession {
    // The road that finishes the dictation; none before the user stops, and once a road ended it.
    enum class Road { none, webSocket, batch };

    // Drops the background tasks without cancelling them: a late answer is simply not used.
    void releaseTasks();
    // Settles every background task at once with no result, so a road waiting for one goes on.
    void cancelTasks();

    quint64 generation = 0;
    QString traceID;
    Clock::TimePoint sessionStartTime;
    Clock::TimePoint audioCaptureStartTime;
    std::vector<AudioChunk> audioChunks;  // drained from the capture buffer
    std::optional<TranscriptionContext> transcriptionContext;
    bool detectedPlaceholder = false;
    std::shared_ptr<PendingValue<TranscriptionContext>> contextTask;
    std::shared_ptr<PendingValue<std::optional<double>>> backendPingTask;
    std::shared_ptr<PendingValue<std::optional<ScreenCaptureResult>>> screenCaptureTask;
    // The paste queue's mark as the context began to read the field: our pastes that land after
    // it stand before the caret, whether or not the read saw them.
    quint64 pasteMarkAtRead = 0;
    std::optional<double> timeToFirstChunkMs;
    std::optional<double> firstAudioChunkLatencyMs;
    std::optional<double> ocrCaptureTimeMs;
    double micAcquisitionTimeMs = 0;
    double mediaStreamSetupMs = 0;
    double contextGatherTimeMs = 0;
    double asrTimeMs = 0;
    double formatTimeMs = 0;
    double insertTimeMs = 0;
    Road road = Road::none;
    bool batchStarted = false;
    bool liveRecognition = false;                              // an on-device streaming session is open
    std::shared_ptr<PendingValue<bool>> liveRecognitionEnded;  // settles once its stop has finished
    bool streamsToServer = false;  // its audio goes to the streaming connection (signed in at its start)
    // The dictation's text as far as it got: the live text while the user speaks, then the
    // recogniser's, then the text pasted. What is kept when the session ends before the record.
    QString textSoFar;
    bool pasted = false;    // its text reached the field
    bool recorded = false;  // its record went to the history
};

using PipelineSessionPtr = std::shared_ptr<PipelineSession>;
