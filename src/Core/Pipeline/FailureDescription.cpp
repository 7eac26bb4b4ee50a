#include "Core/Pipeline/FailureDescription.h"

#include "Core/Audio/AudioEngine.h"
#include "Core/Formatting/FormattingResult.h"

QString describeFailure(const std::exception& error) {
    if (const auto* formatting = dynamic_cast<const FormattingError*>(&error))
        return formatting->cause().isEmpty() ? formatting->localizedDescription()
                                             : formatting->localizedDescription() + QStringLiteral(" (") +
                                                   formatting->cause() + QStringLiteral(")");
    if (const auto* request = dynamic_cast<const FormatterRequestError*>(&error))
        return request->localizedDescription();
    if (const auto* audio = dynamic_cast<const AudioEngineError*>(&error)) return audio->localizedDescription();
    const QString text = QString::fromUtf8(error.what());
    return text.isEmpty() ? QStringLiteral("Unknown error") : text;
}

QString describeFailure(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describeFailure(e);
    } catch (...) {}
    return QStringLiteral("Unknown error");
}
