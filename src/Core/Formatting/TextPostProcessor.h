#pragma once

#include "Models/AppClassification.h"
#include "Models/TranscriptionContext.h"

#include <QString>

#include <optional>

// Fits formatted text to the place where it lands: a leading space after a word, a lower-case
// first letter when the dictation continues a sentence, no closing period on a short chat
// message. Also tells a field's placeholder from real content. Pure; any thread.
class TextPostProcessor {
public:
    // Leading space, casing and trailing punctuation fitted to the text around the cursor.
    // `pastedSince` is text of ours that went in at the cursor after the context was read: the
    // text before the cursor ends with it, and the selection it replaced is gone.
    static QString postProcess(const QString& text, const std::optional<TranscriptionContext>& context,
                               const QString& pastedSince = QString());

    static QString adjustLeadingSpace(const QString& text, const QString& beforeText, const QString& selectedText);
    static QString adjustCasing(const QString& text, const QString& beforeText, AppType appType);
    static QString adjustTrailingPunctuation(const QString& text, AppType appType);
    // The application type is accepted for the callers' convenience but not consulted.
    static bool isPlaceholderText(const QString& fieldText, const QString& beforeText, const QString& afterText,
                                  AppType appType);

private:
    static bool isAllLowercase(const QString& text);
};
