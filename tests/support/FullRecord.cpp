#include "support/FullRecord.h"

#include <gtest/gtest.h>

namespace fullrecord {

DictationLatencyMetrics latency() {
    DictationLatencyMetrics m;
    m.timeToFirstChunkMs = 1;
    m.recordingLengthMs = 2;
    m.prepareRequestMs = 3;
    m.uploadRequestMs = 4;
    m.remoteLatencyMs = 5;
    m.timeToPasteTextMs = 6;
    m.axContextTimeMs = 7;
    m.mediaStreamSetupMs = 8;
    m.firstAudioChunkLatencyMs = 9;
    m.backendPingTimeAtStreamStartMs = 10;
    m.backendCommitAckTimeMs = 11;
    m.serverProcessingTimeMs = 12;
    m.asrTimeMs = 13;
    m.llmTimeMs = 14;
    m.pastedTimeMs = 15;
    m.ocrCaptureTimeMs = 16.5;
    m.heartbeatLagSamples = {{1.0, 0.5, 0.5}, {2.0, 1.75, 0.25}, {3.0, 3.0, 0.0}};
    return m;
}

DictationPersistenceMetrics persistence() {
    DictationPersistenceMetrics m;
    m.traceID = QStringLiteral("trace");
    m.sessionID = QStringLiteral("session");
    m.transcriptCommand = QStringLiteral("dictation");
    m.speechDurationS = 1.5;
    m.recordingLengthMs = 2000;
    m.e2eLatencyMs = 340.25;
    m.clientNetworkLatencyMs = 40;
    m.fallbackLevel = 2;
    m.fallbackReason = QStringLiteral("timeout");
    m.hasOpusChunks = true;
    m.hasAXText = true;
    m.hasAXHTML = true;
    m.hasScreenshot = true;
    m.pasteSuccess = true;
    m.pasteTimeMs = 12;
    m.focusedControlChanged = true;
    m.hasPrivilegeIssues = true;
    m.contextTokenCount = 512;
    m.fieldType = QStringLiteral("email");
    return m;
}

TranscriptionResult::Fields fields() {
    TranscriptionResult::Fields f;
    f.rawText = QStringLiteral("send the report to anna");
    f.formattedText = QStringLiteral("Send the report to Anna.");
    f.pastedText = QStringLiteral("Send the report to Anna!");
    f.duration = 3.25;
    f.speechDuration = 1.5;  // the persistence record's speechDurationS: one measurement
    f.language = QStringLiteral("en");
    f.detectedLanguage = QStringLiteral("de");
    f.status = ResponseStatus::fallback;
    f.micAcquisitionTimeMs = 12.5;
    f.asrTimeMs = 210.5;
    f.formatTimeMs = 80.25;
    f.insertTimeMs = 41;
    f.totalTimeMs = 3600;
    f.contextGatherTimeMs = 33;
    f.averageLogProb = -0.375f;
    f.asrTierUsed = QStringLiteral("secondary-batch");
    f.usedFallbackASR = true;
    f.usedFallbackFormatting = true;
    f.appName = QStringLiteral("Mail — Inbox");
    f.appBundleId = QStringLiteral("org.gnome.Evolution");
    f.appURL = QStringLiteral("https://mail.example.org/#inbox");
    f.appType = QStringLiteral("general");  // differs from the persistence record's fieldType
    f.ocrContext = {QStringLiteral("Inbox"), QStringLiteral("Drafts")};
    f.formatterUsed = QStringLiteral("cloud");
    f.formattingDivergenceScore = 0.25f;
    f.hasRevertedAI = true;
    f.screenshotData = QByteArray("\x89PNG\0\x01\x02", 7);
    f.latencyMetrics = latency();
    f.persistenceMetrics = persistence();
    return f;
}

TranscriptionResult record() { return TranscriptionResult(fields()); }

void expectSameFields(const TranscriptionResult::Fields& got, const TranscriptionResult::Fields& expected) {
    EXPECT_EQ(got.rawText, expected.rawText);
    EXPECT_EQ(got.formattedText, expected.formattedText);
    EXPECT_EQ(got.pastedText, expected.pastedText);
    EXPECT_EQ(got.duration, expected.duration);
    EXPECT_EQ(got.speechDuration, expected.speechDuration);
    EXPECT_EQ(got.language, expected.language);
    EXPECT_EQ(got.detectedLanguage, expected.detectedLanguage);
    EXPECT_EQ(got.status, expected.status);
    EXPECT_EQ(got.micAcquisitionTimeMs, expected.micAcquisitionTimeMs);
    EXPECT_EQ(got.asrTimeMs, expected.asrTimeMs);
    EXPECT_EQ(got.formatTimeMs, expected.formatTimeMs);
    EXPECT_EQ(got.insertTimeMs, expected.insertTimeMs);
    EXPECT_EQ(got.totalTimeMs, expected.totalTimeMs);
    EXPECT_EQ(got.contextGatherTimeMs, expected.contextGatherTimeMs);
    EXPECT_EQ(got.averageLogProb, expected.averageLogProb);
    EXPECT_EQ(got.asrTierUsed, expected.asrTierUsed);
    EXPECT_EQ(got.usedFallbackASR, expected.usedFallbackASR);
    EXPECT_EQ(got.usedFallbackFormatting, expected.usedFallbackFormatting);
    EXPECT_EQ(got.appName, expected.appName);
    EXPECT_EQ(got.appBundleId, expected.appBundleId);
    EXPECT_EQ(got.appURL, expected.appURL);
    EXPECT_EQ(got.appType, expected.appType);
    EXPECT_EQ(got.ocrContext, expected.ocrContext);
    EXPECT_EQ(got.formatterUsed, expected.formatterUsed);
    EXPECT_EQ(got.formattingDivergenceScore, expected.formattingDivergenceScore);
    EXPECT_EQ(got.hasRevertedAI, expected.hasRevertedAI);
    EXPECT_EQ(got.screenshotData, expected.screenshotData);
    EXPECT_EQ(got.latencyMetrics, expected.latencyMetrics);
    EXPECT_EQ(got.persistenceMetrics, expected.persistenceMetrics);
}

void expectSameRecord(const TranscriptionResult& got, const TranscriptionResult& expected) {
    expectSameFields(got, expected);
    EXPECT_EQ(got.id, expected.id);
    EXPECT_EQ(got.wordCount, expected.wordCount);
    EXPECT_EQ(got.timestamp, expected.timestamp);
}

}  // namespace fullrecord
