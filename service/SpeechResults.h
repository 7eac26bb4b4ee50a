#pragma once

#include <QJsonObject>
#include <QString>

struct FormattingResult;

namespace SpeechResults {

// The units of "asr_time" and "llm_time": a transcription reply gives milliseconds, a streaming
// result seconds.
enum class TimeUnit { milliseconds, seconds };

// What a streaming result and a transcription reply both say about the recognised and the
// formatted text.
QJsonObject recognitionFields(const QString& asrText, double asrMs, const FormattingResult& formatted, TimeUnit unit);

}  // namespace SpeechResults
