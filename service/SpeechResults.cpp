#include "SpeechResults.h"

#include "Core/Formatting/FormattingResult.h"

namespace SpeechResults {

QJsonObject recognitionFields(const QString& asrText, double asrMs, const FormattingResult& formatted, TimeUnit unit) {
    const double scale = unit == TimeUnit::seconds ? 0.001 : 1.0;
    return QJsonObject{{"asr_text", asrText},
                       {"llm_text", formatted.text},
                       {"asr_provider", "pocketsphinx"},
                       {"llm_provider", formatted.formatterName},
                       {"asr_time", asrMs * scale},
                       {"llm_time", formatted.latencyMs * scale}};
}

}  // namespace SpeechResults
