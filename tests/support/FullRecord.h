#pragma once

#include "Models/DictationMetrics.h"
#include "Models/TranscriptionResult.h"

// A dictation record, and its two metrics records, with every field set to a value of its own
// that is not the field's default: a round trip that drops or swaps a field shows it.
namespace fullrecord {

DictationLatencyMetrics latency();
DictationPersistenceMetrics persistence();
TranscriptionResult::Fields fields();
TranscriptionResult record();

// Every field of the two records is equal; each mismatch names its field.
void expectSameFields(const TranscriptionResult::Fields& got, const TranscriptionResult::Fields& expected);
// The same, and the same id, word count and time stamp.
void expectSameRecord(const TranscriptionResult& got, const TranscriptionResult& expected);

}  // namespace fullrecord
