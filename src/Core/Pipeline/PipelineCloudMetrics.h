#pragma once

#include <optional>

// Timings of the latest cloud batch request, in milliseconds.
struct PipelineCloudMetrics {
    double prepareRequestMs = 0;
    double uploadRequestMs = 0;
    double remoteLatencyMs = 0;
    double serverProcessingTimeMs = 0;
    double asrTimeMs = 0;
    double llmTimeMs = 0;
    std::optional<double> backendCommitAckTimeMs;
};
