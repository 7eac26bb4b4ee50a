#pragma once

#include "Models/AppClassification.h"
#include "Models/TranscriptionContext.h"

#include <optional>

// What a formatter sees of the field a dictation goes to; a placeholder's text is not the
// user's, so the field counts as empty then.
AppContext formattingContext(const std::optional<TranscriptionContext>& context, bool detectedPlaceholder);
