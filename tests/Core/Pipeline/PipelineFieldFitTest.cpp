#include "support/Pipeline/PipelineHarness.h"
#include "support/TestEnvironment.h"
#include "support/text/QtPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>

// The formatted text fitted to the field it lands in, as both roads compose the adjustments:
// a continuation of a clause is lowered and joined with one space, a new sentence keeps its
// capital, an empty field takes the text as it is. A dictation whose paste follows another's is
// fitted to the field as that paste left it.

namespace {

using S = DictationStatus;

struct FitCase {
    const char* before;
    const char* pasted;
};

constexpr FitCase kCases[] = {
    {"Dear team, as discussed", " we ship on Friday."},  // ends in a letter
    {"Dear team,", " we ship on Friday."},               // ends in a comma
    {"Dear team.", " We ship on Friday."},               // ends a sentence
    {"", "We ship on Friday."},                          // nothing before the caret
};

TranscriptionContext fieldContext(const QString& before) {
    TranscriptionContext context;
    context.app.name = QStringLiteral("Editor");
    context.app.bundleId = QStringLiteral("org.example.editor");
    context.app.type = AppType::document;
    context.textboxContents.contents = before;
    context.textboxContents.beforeText = before;
    context.textboxContents.accessibilityIsFunctioning = true;
    return context;
}

TEST(PipelineFieldFit, BatchRoadLowersAContinuationBeforeAddingItsSpace) {
    for (const FitCase& row : kCases) {
        SCOPED_TRACE(row.before);
        PipelineHarness h;
        h.setUp();
        h.contextEngine->context = fieldContext(QString::fromUtf8(row.before));
        h.formatter->answer = QStringLiteral("We ship on Friday.");
        ASSERT_TRUE(h.dictate(25));
        EXPECT_EQ(h.inserter->pastedTexts(), QStringList{QString::fromUtf8(row.pasted)});
    }
}

TEST(PipelineFieldFit, StreamingRoadLowersAContinuationBeforeAddingItsSpace) {
    for (const FitCase& row : kCases) {
        SCOPED_TRACE(row.before);
        PipelineHarness h;
        h.setUp();
        h.contextEngine->context = fieldContext(QString::fromUtf8(row.before));
        h.link->linkState = AbstractStreamingLink::State::connected;
        h.record(25);
        h.pipeline->stopDictation();
        ASSERT_TRUE(waitUntil([&] { return h.link->commits.size() == 1; }));
        h.link->onFinalResult(QStringLiteral("we ship on friday"), QStringLiteral("We ship on Friday."), {});
        ASSERT_TRUE(h.waitForStatus(S::idle));
        EXPECT_EQ(h.inserter->pastedTexts(), QStringList{QString::fromUtf8(row.pasted)});
    }
}

// The dictation key pressed while the first dictation's paste waits for the desktop's dialog:
// the second's context reads the field before the first's text is in it. Once the first lands,
// the second follows it in the field and is fitted to that; a first paste that did not land, or
// one into another application, leaves the field as the second's context read it.
struct QueuedFitCase {
    const char* name;
    const char* before;     // the field before the caret as both contexts read it
    bool allowed;           // the user's answer to the dialog
    bool taken;             // allowed, a program took the first's text
    const char* secondApp;  // the second's context's application
    const char* second;     // the second dictation's text as pasted
};

constexpr QueuedFitCase kQueuedFitCases[] = {
    {"landed in an empty field", "", true, true, "org.example.editor", " Then we test."},
    // The first's text ends the sentence that the field's text began.
    {"landed after a clause", "Dear team, as discussed", true, true, "org.example.editor", " Then we test."},
    // The same application under another spelling.
    {"landed, the application spelt otherwise", "", true, true, "Org.Example.Editor", " Then we test."},
    {"declined", "", false, false, "org.example.editor", "Then we test."},
    {"allowed, but no program took it", "", true, false, "org.example.editor", "Then we test."},
    {"landed in another application", "", true, true, "org.example.chat", "Then we test."},
    {"landed in another application, after a clause", "Dear team, as discussed", true, true, "org.example.chat",
     " then we test."},
};

TEST(PipelineFieldFit, ADictationPastedAfterAnotherIsFittedToTheFieldAsThatOneLeftIt) {
    for (const bool streaming : {false, true}) {
        for (const QueuedFitCase& row : kQueuedFitCases) {
            SCOPED_TRACE(std::string(streaming ? "the streaming road, " : "the batch road, ") + row.name);
            PipelineHarness h;
            h.setUp();
            h.contextEngine->context = fieldContext(QString::fromUtf8(row.before));
            FakeGate dialog;
            int asked = 0;
            h.inserter->consent = [&]() -> QCoro::Task<bool> {
                if (asked++ > 0) co_return true;  // the second paste finds it answered
                co_await dialog.wait();
                co_return row.allowed;
            };
            if (row.allowed && !row.taken) {
                PasteOutcome untaken = FakeTextInserter::failedOutcome(QStringLiteral("We ship on Friday."));
                untaken.pasteSimulated = true;
                untaken.userNotice = QStringLiteral("No program took the text.");
                h.inserter->scriptedOutcomes.push_back(untaken);
            }
            h.formatter->answer = QStringLiteral("We ship on Friday.");
            h.record(20);
            h.pipeline->stopDictation();
            ASSERT_TRUE(waitUntil([&] { return dialog.waiting() == 1; }));
            ASSERT_TRUE(h.waitForStatus(S::processing));

            h.contextEngine->context.app.bundleId = QString::fromUtf8(row.secondApp);
            h.formatter->answer = QStringLiteral("Then we test.");
            if (streaming) h.link->linkState = AbstractStreamingLink::State::connected;
            ASSERT_TRUE(h.keyboard->pressPushToTalk());
            ASSERT_TRUE(h.waitForStatus(S::listening));
            h.audio->feed(20);
            ASSERT_TRUE(h.keyboard->releasePushToTalk());
            if (streaming) {
                ASSERT_TRUE(waitUntil([&] { return h.link->commits.size() == 1; }));
                h.link->onFinalResult(QStringLiteral("then we test"), QStringLiteral("Then we test."), {});
            }
            // Its paste waits behind the first's dialog (the pill thinks).
            ASSERT_TRUE(waitUntil([&] { return h.pipeline->publisher().awaitingPasteConsent(); }));
            ASSERT_EQ(h.inserter->calls.size(), 1);

            dialog.open();
            ASSERT_TRUE(waitUntil([&] { return h.history->stored.size() == 2; }));
            const QString first = QString::fromUtf8(*row.before ? " we ship on Friday." : "We ship on Friday.");
            const QString second = QString::fromUtf8(row.second);
            EXPECT_EQ(h.inserter->pastedTexts(), (QStringList{first, second}));
            // The record keeps what the field got.
            const auto& stored = h.history->stored;
            const auto record = std::find_if(stored.begin(), stored.end(), [](const TranscriptionResult& r) {
                return r.formattedText == QStringLiteral("Then we test.");
            });
            ASSERT_NE(record, stored.end());
            EXPECT_EQ(record->pastedText, second);
        }
    }
}

// Paste-last lands in the application in front: a dictation whose context read that field before
// it landed follows its text there; one into another application does not.
TEST(PipelineFieldFit, ADictationPastedAfterPasteLastIsFittedToTheFieldAsItLeftIt) {
    const struct {
        const char* front;  // the application in front as paste-last pastes
        const char* second;
    } rows[] = {
        {"org.example.editor", " Then we test."},
        {"org.example.chat", "Then we test."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.front);
        PipelineHarness h;
        h.setUp();
        h.contextEngine->context = fieldContext(QString());
        h.formatter->answer = QStringLiteral("We ship on Friday.");
        ASSERT_TRUE(h.dictate(20));
        FakeGate dialog;
        int asked = 0;
        h.inserter->consent = [&]() -> QCoro::Task<bool> {
            if (asked++ == 0) co_await dialog.wait();  // the dictation's paste finds it answered
            co_return true;
        };
        h.detector->frontApp = FakeAppDetector::app(QStringLiteral("Front"), QString::fromUtf8(row.front));
        h.pipeline->pasteLastTranscript();
        ASSERT_TRUE(waitUntil([&] { return dialog.waiting() == 1; }));

        // The next dictation's context reads the field before paste-last's text is in it.
        h.formatter->answer = QStringLiteral("Then we test.");
        ASSERT_TRUE(h.keyboard->pressPushToTalk());
        ASSERT_TRUE(h.waitForStatus(S::listening));
        h.audio->feed(20);
        ASSERT_TRUE(h.keyboard->releasePushToTalk());
        // Its paste waits behind paste-last's dialog.
        ASSERT_TRUE(waitUntil([&] { return h.pipeline->publisher().awaitingPasteConsent(); }));
        dialog.open();
        ASSERT_TRUE(h.waitForStatus(S::idle));
        EXPECT_EQ(h.inserter->pastedTexts(),
                  (QStringList{QStringLiteral("We ship on Friday."), QStringLiteral("We ship on Friday."),
                               QString::fromUtf8(row.second)}));
    }
}

}  // namespace
