#include "Core/Formatting/FormattingContext.h"

AppContext formattingContext(const std::optional<TranscriptionContext>& context, bool detectedPlaceholder) {
    const bool useBox = context && !detectedPlaceholder;
    return AppContext(
        context ? context->app.name : QString(), context ? context->app.bundleId : QString(),
        context ? context->app.url : std::nullopt, useBox ? context->textboxContents.beforeText : QString(),
        useBox ? context->textboxContents.afterText : QString(),
        useBox ? context->textboxContents.selectedText : QString(),
        context ? context->textboxContents.isEditable : true, context ? context->ocrContext : QStringList());
}
