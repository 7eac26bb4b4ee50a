#include "support/LogText.h"
#include "support/Pipeline/PipelineHarness.h"
#include "support/TestEnvironment.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

using S = DictationStatus;

// Where a case begins. Hands-free listening is its own start, as several events depend on it.
enum class From { idle, listening, handsFreeListening, paused, processing, retrying, inserting, error, dismissed };

const char* name(From from) {
    switch (from) {
    case From::idle: return "idle";
    case From::listening: return "listening";
    case From::handsFreeListening: return "hands-free listening";
    case From::paused: return "paused";
    case From::processing: return "processing";
    case From::retrying: return "retrying";
    case From::inserting: return "inserting";
    case From::error: return "error";
    case From::dismissed: return "dismissed";
    }
    return "?";
}

// Brings the pipeline to `from` and holds it there: the recogniser and the paster wait behind
// gates, the timed reverts wait for the manual clock.
void enter(PipelineHarness& h, From from) {
    auto& p = *h.pipeline;
    h.batch->gate = std::make_shared<FakeGate>();
    switch (from) {
    case From::idle: break;
    case From::listening: h.record(20); break;
    case From::handsFreeListening:
        p.startPersistentDictation();
        h.audio->feed(20);
        break;
    case From::paused:
        p.startPersistentDictation();
        h.audio->feed(20);
        p.pauseDictation();
        break;
    case From::processing:
        h.record(20);
        p.stopDictation();
        break;
    case From::retrying:
        h.batch->gate.reset();
        h.batch->answers.push_back(
            FakeBatchRecognizer::failing(QStringLiteral("All ASR tiers exhausted after 3 attempts")));
        h.record(20);
        p.stopDictation();
        ASSERT_TRUE(h.waitForStatus(S::retrying));
        break;
    case From::inserting:
        h.batch->gate.reset();
        h.inserter->delay = std::chrono::hours(1);
        h.record(20);
        p.stopDictation();
        ASSERT_TRUE(h.waitForStatus(S::inserting));
        break;
    case From::error:
        h.audio->startFailure = QStringLiteral("No input device");
        p.startDictation();
        h.audio->startFailure.reset();
        break;
    case From::dismissed:
        h.record(5);
        p.cancelDictation();
        break;
    }
}

struct Event {
    const char* name;
    std::function<void(DictationPipeline&)> fire;
};

const Event start{"start", [](DictationPipeline& p) { p.startDictation(); }};
const Event stop{"stop", [](DictationPipeline& p) { p.stopDictation(); }};
const Event cancel{"cancel", [](DictationPipeline& p) { p.cancelDictation(); }};
const Event pause{"pause", [](DictationPipeline& p) { p.pauseDictation(); }};
const Event resume{"resume", [](DictationPipeline& p) { p.resumeDictation(); }};
const Event finish{"finish", [](DictationPipeline& p) { p.finishPersistentDictation(); }};

struct Case {
    From from;
    const Event& event;
    S expected;
};

TEST(PipelineStatusTable, EveryStatusAnswersEveryEvent) {
    const std::vector<Case> table = {
        {From::idle, start, S::listening},
        {From::idle, stop, S::idle},
        {From::idle, cancel, S::idle},
        {From::idle, pause, S::idle},
        {From::idle, resume, S::idle},
        {From::idle, finish, S::idle},

        {From::listening, start, S::listening},
        {From::listening, stop, S::processing},
        {From::listening, cancel, S::dismissed},
        {From::listening, pause, S::listening},
        {From::listening, resume, S::listening},
        {From::listening, finish, S::listening},

        {From::handsFreeListening, start, S::listening},
        {From::handsFreeListening, stop, S::processing},
        {From::handsFreeListening, cancel, S::dismissed},
        {From::handsFreeListening, pause, S::paused},
        {From::handsFreeListening, resume, S::listening},
        {From::handsFreeListening, finish, S::processing},

        {From::paused, start, S::paused},
        {From::paused, stop, S::paused},
        {From::paused, cancel, S::idle},
        {From::paused, pause, S::paused},
        {From::paused, resume, S::listening},
        {From::paused, finish, S::processing},

        {From::processing, start, S::processing},
        {From::processing, stop, S::processing},
        {From::processing, cancel, S::idle},
        {From::processing, pause, S::processing},
        {From::processing, resume, S::processing},
        {From::processing, finish, S::processing},

        {From::retrying, start, S::retrying},
        {From::retrying, stop, S::retrying},
        {From::retrying, cancel, S::idle},
        {From::retrying, pause, S::retrying},
        {From::retrying, resume, S::retrying},
        {From::retrying, finish, S::retrying},

        {From::inserting, start, S::inserting},
        {From::inserting, stop, S::inserting},
        {From::inserting, cancel, S::idle},
        {From::inserting, pause, S::inserting},
        {From::inserting, resume, S::inserting},
        {From::inserting, finish, S::inserting},

        {From::error, start, S::listening},
        {From::error, stop, S::error},
        {From::error, cancel, S::idle},
        {From::error, pause, S::error},
        {From::error, resume, S::error},
        {From::error, finish, S::error},

        {From::dismissed, start, S::dismissed},
        {From::dismissed, stop, S::dismissed},
        {From::dismissed, cancel, S::idle},
        {From::dismissed, pause, S::dismissed},
        {From::dismissed, resume, S::dismissed},
        {From::dismissed, finish, S::dismissed},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(std::string(name(c.from)) + " + " + c.event.name);
        PipelineHarness h;
        h.setUp();
        enter(h, c.from);
        c.event.fire(*h.pipeline);
        // Statuses that follow asynchronously (the batch road entering processing) settle first.
        waitUntil([&] { return h.pipeline->status() == c.expected; }, testDeadline(std::chrono::milliseconds(500)));
        EXPECT_EQ(rawValue(h.pipeline->status()), rawValue(DictationStatus(c.expected)));
    }
}

TEST(PipelineStatusTable, MicrophoneFailureShowsErrorWithoutTimer) {
    PipelineHarness h;
    h.setUp();
    enter(h, From::error);
    EXPECT_EQ(h.pipeline->status(), S::error);
    EXPECT_EQ(h.pipeline->errorMessage().value_or(QString()), QStringLiteral("Mic failed: No input device"));
    h.clock.advance(std::chrono::seconds(10));
    QCoreApplication::processEvents();
    EXPECT_EQ(h.pipeline->status(), S::error);
}

TEST(PipelineStatusTable, DismissedRevertsToIdleAfterOneSecond) {
    PipelineHarness h;
    h.setUp();
    enter(h, From::dismissed);
    h.clock.advance(std::chrono::milliseconds(900));
    QCoreApplication::processEvents();
    EXPECT_EQ(h.pipeline->status(), S::dismissed);
    h.clock.advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(h.waitForStatus(S::idle));
}

TEST(PipelineStatusTable, BatchFailureGoesRetryingThenErrorThenIdle) {
    PipelineHarness h;
    h.setUp();
    enter(h, From::retrying);
    h.clock.advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(h.waitForStatus(S::error));
    EXPECT_EQ(h.pipeline->errorMessage().value_or(QString()),
              QStringLiteral("All ASR tiers exhausted after 3 attempts"));
    h.clock.advance(std::chrono::milliseconds(2900));
    QCoreApplication::processEvents();
    EXPECT_EQ(h.pipeline->status(), S::error);
    h.clock.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(h.waitForStatus(S::idle));
    EXPECT_FALSE(h.pipeline->errorMessage().has_value());
    EXPECT_TRUE(h.services->trackedEvents().contains(QStringLiteral("dictation_failed")));
}

TEST(PipelineStatusTable, DoubleTapRestartsFromEveryRestartableStatus) {
    for (From from : {From::idle, From::processing, From::inserting}) {
        SCOPED_TRACE(name(from));
        PipelineHarness h;
        h.setUp();
        auto& p = *h.pipeline;
        enter(h, from);
        // Press, release, press: the first press starts a dictation only from idle.
        p.handlePushToTalkDown();
        h.clock.advance(std::chrono::milliseconds(100));
        p.handlePushToTalkUp();
        h.clock.advance(std::chrono::milliseconds(100));
        p.handlePushToTalkDown();
        EXPECT_EQ(p.status(), S::listening);
        EXPECT_TRUE(p.isPersistentMode());
    }
}

// A status shown for a while is taken back only by the dictation that showed it.
TEST(PipelineStatusTable, TimedRevertsActOnlyForTheirOwnDictation) {
    PipelineHarness h;
    h.setUp();
    auto& p = *h.pipeline;

    // A dismissed dictation, then a second one dismissed half a second later.
    h.record(5);
    p.cancelDictation();
    p.cancelDictation();  // dismissed -> idle at once
    h.clock.advance(std::chrono::milliseconds(500));
    h.record(5);
    p.cancelDictation();
    h.clock.advance(std::chrono::milliseconds(600));  // the first revert's second has passed, the second's has not
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(p.status(), S::dismissed);
    h.clock.advance(std::chrono::milliseconds(500));
    EXPECT_TRUE(h.waitForStatus(S::idle));

    // A batch failure's 3 s reset must not clear the error of a later failed start.
    h.batch->answers.push_back(FakeBatchRecognizer::failing(QStringLiteral("network down")));
    h.record(20);
    p.stopDictation();
    ASSERT_TRUE(h.waitForStatus(S::retrying));
    h.clock.advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(h.waitForStatus(S::error));
    h.clock.advance(std::chrono::seconds(1));
    h.audio->startFailure = QStringLiteral("Device busy");
    p.startDictation();
    ASSERT_EQ(p.status(), S::error);
    h.clock.advance(std::chrono::milliseconds(2500));  // the failure's reset time has come
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(p.status(), S::error);
    EXPECT_EQ(p.errorMessage().value_or(QString()), QStringLiteral("Mic failed: Device busy"));
}

// A paste whose keys could not be pressed leaves the text on the clipboard and in the history; the
// pill says so until the notice can be read (the error's time at least, longer for a longer
// notice), then the pipeline is idle again. So on both roads and for paste-last.
TEST(PipelineStatusTable, APasteLeftOnTheClipboardIsShownUntilItCanBeRead) {
    std::vector<PastingRoad> ways = pastingRoads();
    ways.push_back({"paste-last", [](PipelineHarness& h, DictationPipeline&) {
                        // The dictation itself lands; pasting it again does not.
                        h.inserter->scriptedOutcomes.push_front(
                            FakeTextInserter::successfulOutcome(QStringLiteral(" hello world.")));
                        ASSERT_TRUE(h.dictate());
                        QCoro::waitFor(h.pipeline->pasteLastTranscript());
                    }});
    const struct {
        const char* name;
        QString notice;
        std::chrono::seconds stillShownAt;  // counted from the notice's start
        std::chrono::seconds goneBy;
    } notices[] = {
        {"short", QStringLiteral("No field had the focus."), std::chrono::seconds(2), std::chrono::seconds(3)},
        // 130 characters: a few seconds more than the error's time to read them.
        {"long",
         QStringLiteral("No program took the text. It is on the clipboard: click into the field you meant "
                        "and press Ctrl+V, or find it in the history."),
         std::chrono::seconds(6), std::chrono::seconds(8)},
    };
    for (const auto& way : ways) {
        for (const auto& n : notices) {
            SCOPED_TRACE(std::string(way.name) + ", " + n.name);
            PipelineHarness h;
            h.setUp();
            PasteOutcome refused = FakeTextInserter::failedOutcome(QStringLiteral(" hello world."));
            refused.userNotice = n.notice;
            h.inserter->scriptedOutcomes.push_back(refused);
            const qsizetype mark = loggedText().size();
            way.paste(h, *h.pipeline);
            ASSERT_TRUE(h.waitForStatus(S::error));
            // What the pill reads: the error state and its message.
            EXPECT_EQ(h.pipeline->errorMessage().value_or(QString()), "Not pasted: " + refused.userNotice);
            EXPECT_TRUE(loggedTextSince(mark).contains(QStringLiteral("Pipeline: Not pasted — ") + refused.userNotice));
            ASSERT_TRUE(h.pipeline->lastResult().has_value());  // kept in the history
            h.clock.advance(n.stillShownAt);
            QCoreApplication::processEvents();
            EXPECT_EQ(h.pipeline->status(), S::error);
            h.clock.advance(n.goneBy - n.stillShownAt);
            ASSERT_TRUE(h.waitForStatus(S::idle));
            EXPECT_FALSE(h.pipeline->errorMessage().has_value());
        }
    }
}

// The pill shows a paste as done only once it is known to have landed: the status stays
// `inserting` with the paste under way until the paster answers; a paste that landed is then
// shown as landed before idle; one that did not goes from `inserting` to its notice at once, or
// back to idle as not pasted, never by way of a landed paste. On both roads.
TEST(PipelineStatusTable, APasteIsShownAsDoneOnlyOnceItLanded) {
    using P = PasteProgress;
    const char* const progressNames[] = {"none", "underWay", "landed", "missed"};
    const struct {
        const char* name;
        bool success;
        const char* notice;
        std::vector<std::string> shown;
    } outcomes[] = {
        {"landed", true, "", {"inserting/underWay", "underWay", "landed", "idle/landed"}},
        {"left on the clipboard",
         false,
         "No program took the text.",
         {"inserting/underWay", "underWay", "missed", "error/missed"}},
        {"lost without a word", false, "", {"inserting/underWay", "underWay", "missed", "idle/missed"}},
    };
    for (const PastingRoad& road : pastingRoads()) {
        for (const auto& outcome : outcomes) {
            SCOPED_TRACE(std::string(road.name) + ", " + outcome.name);
            PipelineHarness h;
            h.setUp();
            PasteOutcome paste = outcome.success ? FakeTextInserter::successfulOutcome(QStringLiteral("Hello world."))
                                                 : FakeTextInserter::failedOutcome(QStringLiteral("Hello world."));
            paste.userNotice = QString::fromUtf8(outcome.notice);
            h.inserter->scriptedOutcomes.push_back(paste);
            h.inserter->delay = std::chrono::milliseconds(50);
            std::vector<std::string> shown;
            const StatusPublisher& publisher = h.pipeline->publisher();
            QObject::connect(&publisher, &StatusPublisher::statusChanged, [&](DictationStatus status) {
                if (status == S::inserting || !shown.empty())
                    shown.push_back(rawValue(status).toStdString() + "/" + progressNames[int(publisher.paste())]);
            });
            QObject::connect(&publisher, &StatusPublisher::pasteChanged, [&] {
                if (!shown.empty()) shown.emplace_back(progressNames[int(publisher.paste())]);
            });
            road.paste(h, *h.pipeline);
            ASSERT_TRUE(waitUntil([&] { return shown.size() >= outcome.shown.size(); }));
            EXPECT_EQ(shown, outcome.shown);
            EXPECT_EQ(h.pipeline->publisher().paste(), outcome.success ? P::landed : P::missed);

            // The next dictation starts afresh, with no paste.
            if (h.pipeline->status() == S::error) h.clock.advance(std::chrono::seconds(15));
            ASSERT_TRUE(h.waitForStatus(S::idle));
            h.record(5);
            EXPECT_EQ(h.pipeline->publisher().paste(), P::none);
        }
    }
}

// A desktop that asks the user to allow the paste keys: while its dialog waits the pill thinks
// (no check mark for a text not yet pasted); allowed, it shows the paste, then idle; declined,
// the not-pasted notice. So on both roads.
TEST(PipelineStatusTable, APasteWaitingForConsentIsNotShownAsDone) {
    for (const PastingRoad& road : pastingRoads()) {
        for (const bool allowed : {true, false}) {
            SCOPED_TRACE(std::string(road.name) + (allowed ? ", allowed" : ", declined"));
            PipelineHarness h;
            h.setUp();
            FakeGate dialog;
            h.inserter->consent = [&dialog, allowed]() -> QCoro::Task<bool> {
                co_await dialog.wait();
                co_return allowed;
            };
            std::vector<S> shown;
            QObject::connect(&h.pipeline->publisher(), &StatusPublisher::statusChanged,
                             [&](DictationStatus status) { shown.push_back(status); });
            road.paste(h, *h.pipeline);
            ASSERT_TRUE(waitUntil([&] { return dialog.waiting() == 1; }));
            ASSERT_TRUE(waitUntil([&] { return h.pipeline->status() == S::processing; }));
            EXPECT_TRUE(h.pipeline->publisher().awaitingPasteConsent());
            EXPECT_EQ(h.pipeline->pipelineStep(), PipelineStep::inserting);

            shown.clear();
            dialog.open();
            if (allowed) {
                ASSERT_TRUE(h.waitForStatus(S::idle));
                EXPECT_EQ(shown, (std::vector<S>{S::inserting, S::idle}));
                EXPECT_FALSE(h.pipeline->errorMessage().has_value());
            } else {
                ASSERT_TRUE(h.waitForStatus(S::error));
                // No check mark on the way to the notice.
                EXPECT_EQ(std::count(shown.begin(), shown.end(), S::inserting), 0);
                EXPECT_EQ(shown.back(), S::error);
                EXPECT_EQ(h.pipeline->errorMessage().value_or(QString()),
                          QStringLiteral("Not pasted: Paste permission was declined"));
            }
            EXPECT_FALSE(h.pipeline->publisher().awaitingPasteConsent());
        }
    }
}

// The dictation key pressed while a paste waits for the desktop's dialog is no key lost: it starts
// the next dictation at once (and so does the lock), whose text is pasted after the first's, all
// recorded. A paste queued behind the dialog waits for it too: the pill thinks (no check for a
// text not pasted) and the key starts yet another dictation. The first's answer does not end the
// new dictation's display.
TEST(PipelineStatusTable, AKeyPressedWhileAPasteWaitsForConsentStartsTheNextDictation) {
    for (const bool lock : {false, true}) {
        SCOPED_TRACE(lock ? "the lock hotkey" : "push-to-talk");
        PipelineHarness h;
        h.setUp();
        FakeGate dialog;
        int asked = 0;
        h.inserter->consent = [&]() -> QCoro::Task<bool> {
            if (asked++ == 0) co_await dialog.wait();  // the later pastes find it answered
            co_return true;
        };
        std::vector<S> shown;
        QObject::connect(&h.pipeline->publisher(), &StatusPublisher::statusChanged,
                         [&](DictationStatus status) { shown.push_back(status); });
        h.record(20);
        h.pipeline->stopDictation();
        ASSERT_TRUE(waitUntil([&] { return dialog.waiting() == 1; }));
        ASSERT_TRUE(h.waitForStatus(S::processing));
        ASSERT_TRUE(h.pipeline->publisher().awaitingPasteConsent());

        for (int next = 2; next <= 3; ++next) {
            SCOPED_TRACE("dictation " + std::to_string(next));
            h.clock.advance(DictationPipeline::doubleTapWindow);  // no double tap
            ASSERT_TRUE(lock ? h.keyboard->pressLock() : h.keyboard->pressPushToTalk());
            ASSERT_TRUE(h.waitForStatus(S::listening));
            EXPECT_EQ(h.pipeline->publisher().state().isPersistentMode, lock);
            h.audio->feed(20);
            shown.clear();
            if (lock)
                ASSERT_TRUE(h.keyboard->pressLock());
            else
                ASSERT_TRUE(h.keyboard->releasePushToTalk());
            // Its paste waits behind the first's dialog, and is shown so.
            ASSERT_TRUE(waitUntil([&] { return h.pipeline->publisher().awaitingPasteConsent(); }));
            EXPECT_EQ(h.pipeline->status(), S::processing);
            EXPECT_EQ(h.pipeline->publisher().paste(), PasteProgress::underWay);
            EXPECT_EQ(std::count(shown.begin(), shown.end(), S::inserting), 0);
            EXPECT_EQ(h.inserter->calls.size(), 1);
        }

        dialog.open();
        ASSERT_TRUE(h.waitForStatus(S::idle));
        EXPECT_EQ(h.inserter->calls.size(), 3);
        EXPECT_EQ(h.inserter->mostPastesInFlight, 1);
        EXPECT_FALSE(h.pipeline->errorMessage().has_value());
        EXPECT_TRUE(waitUntil([&] { return h.pipeline->publisher().state().totalDictations == 3; }));
    }
}

}  // namespace
